// The stages of an update run, each a step on the adapter with its own log lines: adapter
// initialisation, discovery, the link, the two characteristic lookups and the image transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "hci/waits.h"
#include "update/pauses.h"
#include "update/update_state.h"
#include "update/update_view.h"

namespace orla {

// A pause in seconds; false when a stop request cut it short.
using PauseFunction = std::function<bool(double seconds)>;

// Tells whether the run may take this RV-KT9; when not, `why` says so for the person.
using ClaimDevice = std::function<bool(const hci::DeviceAddress& address, std::string& why)>;

// Which RV-KT9 a scan takes. By default the first that answers, as the dialog does; one passed
// over is logged like any other device that answered, but neither counted nor cancelled for.
struct DeviceChoice {
    // Only the accessory with this address.
    std::optional<hci::DeviceAddress> only;
    // Pass over an accessory whose scan response is heard weaker than this (dBm): it is on
    // another station's table.
    std::optional<int> minRssi;
    // Asked last, and only for the accessory the run would connect to.
    ClaimDevice claim;
    // Take none: the scan runs its whole time and only lists who answered.
    bool listOnly = false;
};

struct RunOptions {
    hci::Bounds bounds = hci::kRunBounds;
    // Unless a test puts something else here: while a link is watched, the pause reads what the
    // adapter sends (PauseWatchingLink); otherwise it sleeps (WaitSeconds).
    PauseFunction pause = {};
    hci::PacketTap tap = {};
    // The image to send; the embedded update image unless a test gives another.
    std::span<const std::uint8_t> image = {};
    DeviceChoice choice = {};
    // The dialogs keep answer: the accessory has been proven with it.
    Pace pace = Pace::Answer;
    // Called as soon as the accessory accepted the finish command, before the pause that
    // follows it: the update has succeeded from then on, whatever ends that pause, so that a
    // front end can keep the success at once.
    std::function<void()> finishAccepted = {};
    // A scan that finds no accessory to take ends the run as NotFound without the failure's
    // cause and message: on a production line an idle scan is no failed update.
    bool quietWhenNoneFound = false;
};

class UpdateStages {
  public:
    UpdateStages(ByteStream& stream, UpdateView& view, UpdateState& state,
                 const RunOptions& options, std::stop_token stop);

    bool InitAdapter();
    bool DiscoverDevice();
    hci::WaitResult CollectDiscoveryResults();
    bool EstablishLink();
    std::uint16_t FindControlHandle();
    bool FindDataHandle();
    // True once the adapter accepted the command; false when every send was refused.
    bool WriteControl(std::uint16_t command);
    // The finish command was accepted: the accessory now restarts into its new firmware, and
    // the link it drops is no longer a failure.
    void StopWatchingLink() { channel.link.reset(); }
    std::uint16_t ReadDeviceChecksum();
    bool TransferImage();

    // The pause between steps; false when the run was stopped.
    bool Pause(double seconds);
    bool Stopped() const { return stop.stop_requested(); }
    // The view, silenced once a stop was requested.
    UpdateView& View() { return view; }
    // Reports why a step failed, beside its log line: "step: why". A lost link is reported
    // where it was noticed, not again by the steps that fail after it.
    void Explain(const std::string& step, const std::string& why);
    // RV-KT9s that the last scan passed over, and of them those heard below the minimum signal.
    int PassedOver() const { return passedOver; }
    int HeardTooWeak() const { return heardTooWeak; }

  private:
    // Drops every report once the run is stopped, so that a closed dialog is never touched.
    class StoppableView : public UpdateView {
      public:
        StoppableView(UpdateView& target, std::stop_token token) : inner(target), stop(token) {}
        void AppendLog(const std::string& text) override;
        void SetProgressRange(int low, int high) override;
        void SetProgressPos(int position) override;
        void ShowMessage(const std::string& text) override;
        void EnableUpdateButton(bool enable) override;
        void ExplainFailure(const FailureCause& cause) override;
        void SetProgressNote(const std::string& note) override;
        void ExplainPassOver(const std::string& reason) override;

      private:
        UpdateView& inner;
        std::stop_token stop;
    };

    // Stores and logs the scan response in rxEvent; gives the scan's result when its end was
    // seen while cancelling.
    std::optional<hci::WaitResult> HandleScanResponse();
    // Whether the scan takes the RV-KT9 at this address, heard at `rssi` dBm, after the choice;
    // `why` says why not.
    bool Takes(const hci::DeviceAddress& address, int rssi, std::string& why);
    // Keeps who answered, for a listing.
    void NoteScanned(const hci::EventBuffer& event, const hci::DeviceAddress& address,
                     const std::string& name);
    // How sending one command until it was accepted ended.
    struct Resend {
        hci::WaitResult result;  // of the last wait
        int sends;
        Clock::duration took;
        // The adapter's last refusal, when it refused any send.
        std::optional<std::uint8_t> refusal;
    };
    // Sends a block, control command or checksum request (`what`, for the progress note) until
    // the adapter accepts it, for at most the resend bound from the first send. A failed write
    // ends it at once, and so does a command status cut short where `brokenAnswerEnds`.
    Resend SendUntilAccepted(std::span<const std::uint8_t> packet, bool brokenAnswerEnds,
                             const std::string& what);
    // Why the last wait ended with `result` after waiting up to `bound`, read from the event it
    // left in rxEvent and from the port.
    std::string WhyWait(hci::WaitResult result, std::chrono::milliseconds bound) const;
    std::string WhyResend(const Resend& resend) const;
    // The pause before a block, after the pace.
    bool PauseBeforeBlock();

    hci::Channel channel;
    StoppableView view;
    UpdateState& state;
    PauseFunction pause;
    std::span<const std::uint8_t> image;
    DeviceChoice choice;
    Pace pace;
    // When the last command that SendUntilAccepted sent was written.
    Clock::time_point lastSent{};
    int passedOver = 0;
    int heardTooWeak = 0;
    bool lossExplained = false;
    std::stop_token stop;
    // Why the last checksum read failed, for Explain.
    std::string checksumFailure;
};

}  // namespace orla
