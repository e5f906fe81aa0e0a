// How far each claimed accessory's update is, handed from the thread that sends its blocks to
// the record's own thread, which publishes it: the sender only notes the latest figure, and
// never waits for the network.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orla::line {

class ClaimProgress {
  public:
    struct Figure {
        std::string address;
        // The port the update goes through.
        std::string adapter;
        int blocks = 0;
        int of = 0;
    };

    // The latest figure of an accessory; cheap enough for every block.
    void Note(const std::string& address, const std::string& adapter, int blocks, int of);
    // The accessory's update is over.
    void Forget(const std::string& address);
    // The figures noted since the last call, each once.
    std::vector<Figure> Changed();

  private:
    struct Entry {
        Figure figure;
        bool changed = false;
    };
    // Held only to read or write the map, never across network or disk work.
    std::mutex mutex;
    std::map<std::string, Entry> entries;
};

}  // namespace orla::line
