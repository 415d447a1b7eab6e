// The document writer in a build made without cairo and Pango (VEXTORA_WITH_PDF=OFF): the
// callers compile unchanged, and writing says what is missing.
#include <stdexcept>

#include "platform/pdf.h"

namespace vextora::pdf {

bool available() {
    return false;
}

int write_pdf(const std::filesystem::path&, const std::vector<Element>&, const PageLayout&,
              const std::string&) {
    throw std::runtime_error(std::string(kWriterComponent) + " not installed");
}

}  // namespace vextora::pdf
