#include "window.h"

#include <cstdlib>
#include <string>

namespace vextora {

void set_web_view_variable() {
    ::setenv(std::string(WEB_VIEW_VARIABLE).c_str(), std::string(WEB_VIEW_ARGUMENTS).c_str(), 1);
}

}  // namespace vextora
