#include "serial_link.h"

namespace orla {
namespace {

// A total time-out of zero, multiplier and constant, is no limit at all.
Deadline TotalEnd(Clock::time_point start, std::chrono::milliseconds multiplier,
                  std::chrono::milliseconds constant, std::size_t count) {
    if (multiplier.count() == 0 && constant.count() == 0) return kNoDeadline;
    return start + multiplier * static_cast<long long>(count) + constant;
}

}  // namespace

Deadline PortProfile::ReadEnd(Clock::time_point start, std::size_t count) const {
    return TotalEnd(start, readTotalMultiplier, readTotalConstant, count);
}

Deadline PortProfile::WriteEnd(Clock::time_point start, std::size_t count) const {
    return TotalEnd(start, writeTotalMultiplier, writeTotalConstant, count);
}

std::string ComDevicePath(int portNumber) {
    return "\\\\.\\COM" + std::to_string(portNumber);
}

}  // namespace orla
