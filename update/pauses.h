// The fixed pauses of an update run, in seconds: the adapter and the accessory settle between
// steps. A front end adds up those still to come when it tells how long a run has left.
#pragma once

namespace orla {

// Between stages.
inline constexpr double kPauseAfterInit = 0.3;
inline constexpr double kPauseAfterDiscovery = 0.3;
inline constexpr double kPauseAfterLink = 1.0;
inline constexpr double kPauseAfterControlLookup = 0.3;
inline constexpr double kPauseAfterDataLookup = 0.3;
inline constexpr double kPauseAfterTransfer = 0.3;
// Writes without response are paced; the accessory sends nothing back per block.
inline constexpr double kPauseBeforeBlock = 0.01;
// Where a block's pause counts from: the previous block's command status (answer), or the
// previous block's send (send), still never before that status was read. On a 57600-baud line
// answer adds each block's wire time, about 5.7 ms, to its 10 ms.
enum class Pace { Answer, Send };
// A command the adapter refused (busy while its buffers drain) is sent again after this.
inline constexpr double kPauseAfterRefusal = 0.01;
// The accessory needs time after the last block, and again to compute its checksum.
inline constexpr double kPauseBeforeChecksumRequest = 0.2;
inline constexpr double kPauseBeforeChecksumRead = 0.2;
// The accessory writes its flash after the finish command; the run waits before it reports.
inline constexpr double kPauseAfterFinish = 5.0;

// What a run still pauses once its last block went out.
inline constexpr double kPausesAfterLastBlock = kPauseBeforeChecksumRequest +
                                                kPauseBeforeChecksumRead + kPauseAfterTransfer +
                                                kPauseAfterFinish;

}  // namespace orla
