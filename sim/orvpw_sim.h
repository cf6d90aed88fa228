// The simulated printer as another program embeds it: the one header of sim/ that programs
// outside the simulator and its tests include (the orvpw tool). It holds no simulator
// internals.
//
//   orvpw::sim::EmbeddedPrinter printer({.address = "127.0.0.2"});
//   if (!printer.Start()) { ... printer.LastError() ... }
//   printer.SetCardFolder("/tmp/cards");     // pictures of every card that leaves it
//   OpenDevice("127.0.0.2", 0); ... the library talks to it as to a network printer ...
//   printer.Stop();                          // also done by the destructor
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvpw::sim {

// 8-bit pixels for WritePng. `stride` is the distance in bytes from one row to the next;
// negative when the rows lie bottom-up (`pixels` is then the bottom row, the first in
// memory). `size` is how many bytes `pixels` holds.
struct PngPicture {
    enum class Format { gray, rgb, bgr };
    int width = 0;
    int height = 0;
    Format format = Format::rgb;
    const uint8_t* pixels = nullptr;
    std::ptrdiff_t stride = 0;
    size_t size = 0;
    int dpi = 0;  // resolution recorded in the file; 0: none
};

// Writes the picture as a PNG file; false with *error ("cannot create PATH", ...) on failure.
bool WritePng(const std::string& path, const PngPicture& picture, std::string* error);

class EmbeddedPrinter {
public:
    struct Options {
        std::string address = "127.0.0.1";  // must lie in 127.0.0.0/8
        uint16_t port = 9200;               // 0 = any free port
        bool newer = true;                  // newer command set; false: the older one
    };
    // Printer errors a program raises: the printer then refuses what they block.
    enum class Fault { card_jam, no_card, no_ribbon, cover_open };

    explicit EmbeddedPrinter(Options options);
    ~EmbeddedPrinter();  // Stop()
    EmbeddedPrinter(const EmbeddedPrinter&) = delete;
    EmbeddedPrinter& operator=(const EmbeddedPrinter&) = delete;

    // Listens on the address (on return the port is bound); false with LastError().
    bool Start();
    void Stop();  // idempotent
    std::string LastError() const;
    uint16_t Port() const;
    // The card scanner beside the printer, on its own loopback address and port (0 = any free
    // port), reached like a network board: its raw frame follows the image-ready answer
    // after a short pause. It sees the card the printer last printed, or a test card. False
    // with LastError().
    bool StartScanner(const std::string& address, uint16_t port);
    uint16_t ScannerPort() const;

    // Knobs.
    // Folder the pictures of each card are written into as it leaves the printer
    // ("card-N-front.png", "card-N-back.png", "...-overlay.png"); empty: none are written.
    void SetCardFolder(const std::string& folder);
    // Each panel takes this long to print (0: at once).
    void SetPanelMilliseconds(uint32_t ms);
    // A fault at the `atPanel`-th panel print of a job: "jam", "ribbon-out", "cover-open",
    // "drop", "job-error", "stuck"; "drop-data" at the `atPanel`-th panel's print data,
    // "drop-end" at the end of print, "drop-poll" at the `atPanel`-th job status request.
    // Every job when `persistent`. False for another name.
    bool SetPrintFault(const std::string& kind, int atPanel, bool persistent);
    void Raise(Fault fault);
    // Puts a memory card of type 1 (256 bytes, 3-byte code FF FF FF) or 2 (1024 bytes, 2-byte
    // code FF FF) into contact socket 0..8 in place of its processor card; false otherwise.
    bool InsertMemoryCard(int socket, int type);

    // Read-outs.
    struct Progress {
        std::vector<std::string> printed;  // panels printed on the card in it: "front Y", "back K", ...
        int jobState = 0;                  // 0 idle or done, 1 printing, 255 failed
        int jobNumber = 0;                 // of the last job that ended
    };
    Progress JobProgress() const;
    struct CardFiles {
        std::vector<std::string> written;  // every picture written so far, in order
        std::string error;                 // why the last picture could not be written
    };
    CardFiles WrittenCards() const;
    // What the panel display shows, as a PNG; false with *error.
    bool WritePanelPng(const std::string& path, std::string* error) const;

    // Called on the printer's thread after each answer it sends, outside its lock; may call
    // the read-outs, not Start() or Stop(). An empty function removes it.
    void OnAnswer(std::function<void()> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvpw::sim
