// Diagnostics for failures: the type of the exception in flight, readable.
// Stateless; safe from several threads.
#pragma once

#include <string>

namespace vextora {

// The demangled type name of the exception being handled (call inside a catch block), or
// "unknown exception" outside one.
std::string current_exception_type_name();

}  // namespace vextora
