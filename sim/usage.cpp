/*
 * Holds the command-line help of orla-sim as one constant text and hands out a view of it. Nothing
 * here parses or checks an option. The defaults are typed into the text, not taken from the
 * structs in sim/scenario.h, so a default changed there has to be changed here too: scanTime is
 * 10'240 ms there and 10.24 seconds here. The fault forms follow the fields of their structs in
 * the same way, so that opcode, occurrence and status of a StatusOverride read as OPCODE:N:S.
 */
#include "sim/options.h"

namespace orla::sim {

// The view points into a string literal, which lives as long as the program, so a caller may keep
// it; a view of a std::string built in here would dangle on return. When editing the text, keep
// apart what each N counts. --lose counts commands as the host sends them, while --silent-from and
// --vanish-at count those the adapter received: after one lost command, the 11th received is the
// 12th sent. With --conveyor, N comes on top of the first accessory, so 2 means three in all.
std::string_view Usage() {
    // In a raw literal, quotes, backslashes and line breaks stand for themselves, and the text
    // ends at the first closing parenthesis directly followed by a double quote, so that pair must
    // not occur inside. The text starts right after the opening parenthesis, which avoids an empty
    // first line, and ends with a newline of its own. Descriptions start after 26 characters; an
    // option that leaves no space before that column, such as --scan-ends-before-cancel, gets a
    // line to itself and its description starts on the next.
    return R"(Usage: orla-sim [OPTION]...
Plays the wireless update adapter, with RV-KT9 accessories in range, on a pseudo-terminal.
Prints "orla-sim: adapter on /dev/pts/N" and serves until SIGINT or SIGTERM.

Numbers are decimal or 0x-prefixed hex. N counts occurrences from 1; 0 means every one.
EVENT is an event opcode (0x0605 GAP_LinkEstablished), or a command opcode meaning the
command status that answers it (0xFDB6 GATT_WriteNoRsp), or 0 for every event.

Run:
  --once                  exit shortly after FINISH_UPDATE has been handled, or once the
                          port has vanished
  --summary FILE          write a summary of commands, images, block sends and gaps, and
                          link drops at exit (- for stderr)
  --uart                  pace both directions at 57600 baud, 10 bits a byte
  --help                  show this text
  --version               show the version

Devices in range (default: one named RV-KT9 at A0:B1:C2:D3:E4:F5):
  --device KEY=VALUE,...  a device in range; repeat for more (the first replaces the default)
      name=TEXT           name in its scan response (default RV-KT9)
      address=AA:..:FF    address, most significant byte first
      address-type=T      0 public, 1 random; a link needs the same type (default 0)
      advert-type=T       event type of its advertising report (default 0x00)
      response-type=T     event type of its scan response (default 0x04)
      rssi=DBM            signal strength (default -55)
      delay=SECONDS       its reports come this long after the scan starts (default 0)
      arrive=SECONDS      it comes into range this long after orla-sim starts (default 0)
      leave=SECONDS       it goes out of range this long after orla-sim starts (default
                          never); a link up then drops as --drop-link says, reason 0x08
      data=HEX            scan-response data sent as is instead of the name structure
  --no-devices            nobody in range
  --conveyor N            N more accessories come one after another: each leaves range once
                          it has taken the finish command, and the next, at the following
                          address, comes in; the last --device (or the default) is the first
  --scan-time SECONDS     the adapter's own scan time (default 10.24)
  --scan-ends-before-cancel
                          a cancel finds the scan just ended: discovery done (status 0)
                          comes before the cancel's command status 0x12
  --discovery-status S    status of every GAP_DeviceDiscoveryDone

Adapter and link:
  --init-status S         status of GAP_DeviceInitDone (default 0)
  --link-status S         status of GAP_LinkEstablished (default 0)
  --link-role             GAP_LinkEstablished carries a role byte (20-byte payload)
  --conn-handle H         connection handle of the link (default 0x0000)

Accessory:
  --control KEY=VALUE,... the control characteristic 0xFFF1
  --data KEY=VALUE,...    the data characteristic 0xFFF6
      handle=H            its value handle (control 0x0025, data 0x0028)
      lookup=found|missing|error
                          lookup answered with the handle, with the closing 0x1A only,
                          or with ATT_ErrorRsp (default found)
      responses=N         status-0 lookup responses; only the last names the handle
  --checksum crc|sum|wrong
                          what REQUEST_CHECKSUM leaves in the control value: CRC-16/ARC
                          (default), byte sum, or a value matching neither
  --read-status S         status of the ATT_ReadRsp for the control characteristic

Faults:
  --status OPCODE:N:S     command status S for the Nth command OPCODE; nothing follows it
  --lose OPCODE:N          lose the Nth command OPCODE on the way, counting resends: the
                          adapter never receives it, so it is neither answered nor carried
                          out (a lost data block is not written)
  --refuse-block N[:S]    refuse the Nth data block write with S (default 0x04; or 0x13)
  --truncate EVENT:N[:M]  the Nth EVENT loses its last M bytes (default 1) and the rest of
                          its answer
  --garbage EVENT:N[:HEX] bytes before the Nth EVENT (default 00FF55)
  --interleave EVENT:N[:notification|status]
                          an unrelated event before the Nth EVENT: a notification
                          (default) or a command status for a command never sent
  --late EVENT:N:SECONDS  the Nth EVENT comes this much later, and everything sent after
                          it waits behind it
  --busy-rate P           refuse this share (0 to 1) of data blocks once with 0x13 (busy)
                          and accept each when sent again; the blocks are drawn from --seed
  --seed S                seed of those draws, so that a run repeats (default 1)
  --drop-link N[:R]       the link drops right after the Nth data block of a transfer
                          (counted from BEGIN_TRANSFER) is accepted: GAP_LinkTerminated
                          with reason R (default 0x08, out of range), then status 0x14 for
                          every GATT command until a new link is made; once per option
  --drop-link-at SECONDS[:R]
                          the same, this long after a link is made, on its own; once per
                          option, on the first link that lasts that long
  --silent-from N         from the Nth command received on, answer nothing
  --vanish-at N           the port vanishes when the Nth command received arrives
All fault options may be repeated.
)";
}

}  // namespace orla::sim
