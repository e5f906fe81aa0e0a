#include "serial_link.h"

namespace orla {

std::string ComDevicePath(int portNumber) {
    return "\\\\.\\COM" + std::to_string(portNumber);
}

}  // namespace orla
