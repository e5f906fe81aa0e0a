// SerialLink owns the serial port that reaches the wireless update adapter: its path, the open
// port and its settings. Reads and writes follow one of two fixed port profiles, and every call
// can be cut short by a deadline or a stop request, so no caller ever waits on the port for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "link/byte_stream.h"

namespace orla {

// Time-outs in the form the adapter's driver knows them. A zero total (multiplier and constant)
// means the read waits for its first byte without limit; a zero interval means no gap limit.
struct PortProfile {
    std::uint32_t baudRate;
    std::size_t queueSize;
    std::chrono::milliseconds readInterval;
    std::chrono::milliseconds readTotalMultiplier;
    std::chrono::milliseconds readTotalConstant;
    std::chrono::milliseconds writeTotalMultiplier;
    std::chrono::milliseconds writeTotalConstant;

    // When a read or a write of `count` bytes begun at `start` gives up on its total time-out.
    Deadline ReadEnd(Clock::time_point start, std::size_t count) const;
    Deadline WriteEnd(Clock::time_point start, std::size_t count) const;
};

inline constexpr std::uint32_t kAdapterBaudRate = 57600;
inline constexpr std::size_t kDriverQueueSize = 4096;

// Short time-outs for trying every port at start-up: a silent port gives up a 3-byte read
// after 390 ms.
inline constexpr PortProfile ProbeProfile{
    kAdapterBaudRate,
    kDriverQueueSize,
    std::chrono::milliseconds(30),
    std::chrono::milliseconds(30),
    std::chrono::milliseconds(300),
    std::chrono::milliseconds(30),
    std::chrono::milliseconds(300),
};

// The update run waits as long as it takes for an event to start, then allows 15 s between
// bytes; callers bound the wait with their own deadlines.
inline constexpr PortProfile UpdateRunProfile{
    kAdapterBaudRate,
    kDriverQueueSize,
    std::chrono::milliseconds(15000),
    std::chrono::milliseconds(0),
    std::chrono::milliseconds(0),
    std::chrono::milliseconds(0),
    std::chrono::milliseconds(0),
};

// Why the last OpenPort failed, so that a front end can name the cause and the fix.
// NotASerialPort: the path opened, but names a file, a disk or another device that is no
// terminal; it was closed again before a byte was written to it.
enum class OpenError { None, NotFound, PermissionDenied, Busy, NotASerialPort, Other };

// The Windows device path of COM port n: "\\.\COMn".
std::string ComDevicePath(int portNumber);

// The adapter search on Windows tries COM1 to this port. Windows gives each new USB serial device
// the next free number and keeps it, so a PC that has seen many such devices hands out high ones;
// a port that does not exist fails to open at once, so the range costs nothing.
inline constexpr int kLastComPort = 256;

// The system's own words for an error code of LastSystemError().
std::string SystemErrorText(int code);

// The group that owns the device at `path`, when joining it would let the user open the port:
// not the superuser's group, and not one the process is in already. Nothing on Windows.
std::optional<std::string> PortGroupToJoin(const std::string& path);

// The ports the adapter search tries by default, port 1 first.
std::vector<std::string> DefaultPortList();

class SerialLink : public ByteStream {
  public:
    SerialLink();
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    void SetDevicePath(int portNumber) { devicePath = ComDevicePath(portNumber); }
    void SetDevicePath(std::string path) { devicePath = std::move(path); }
    const std::string& DevicePath() const { return devicePath; }

    // Opens the port exclusively and applies the profile. False when the device did not open or
    // is not a serial port; LastOpenError() and LastSystemError() then say why.
    bool OpenPort(const PortProfile& profile);
    bool IsOpen() const;
    void ClosePort();

    // Reads up to buffer.size() bytes under the profile's time-outs, ending no later than the
    // deadline or a stop request. Returns the count that arrived; a vanished port ends at once.
    std::size_t Read(std::span<std::uint8_t> buffer, Deadline deadline = kNoDeadline,
                     std::stop_token stop = {}) override;
    // Writes all bytes unless the profile's time-out, the deadline or a stop request ends it
    // first. Returns how many went out.
    std::size_t Write(std::span<const std::uint8_t> bytes, Deadline deadline = kNoDeadline,
                      std::stop_token stop = {}) override;
    // Drops whatever the driver holds of input, so that the next read starts afresh.
    void DiscardInput() override;
    // Set when a read or write found the port gone; cleared when it opens.
    int LostError() const override { return lostError; }

    OpenError LastOpenError() const { return lastOpenError; }
    int LastSystemError() const { return lastSystemError; }

  private:
    struct Port;  // the platform's handle and saved settings, private to its backend
    std::unique_ptr<Port> port;
    std::string devicePath;
    PortProfile profile = UpdateRunProfile;
    OpenError lastOpenError = OpenError::None;
    int lastSystemError = 0;
    int lostError = 0;
};

}  // namespace orla
