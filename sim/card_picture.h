// What the simulated printer has printed on the two sides of the card in it: one ink plane
// per panel (yellow, magenta, cyan, black, overlay, mono), laid down as panels are printed,
// and the PNG pictures a person looks at: Y, M and C as colour, black (K and mono) over
// them, the overlay as a separate gray mask (dark = varnish).
//
// Planes are in card orientation: kCardWidth columns from the card's left edge by
// kCardHeight lines from its top edge, 0 = no ink, 255 = full ink.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvpw::sim {

inline constexpr int kCardWidth = 1013;
inline constexpr int kCardHeight = 643;

enum class CardPanel : int { yellow = 0, magenta, cyan, black, overlay, mono, count };

// "Y", "M", "C", "K", "O", "mono".
const char* CardPanelName(CardPanel panel);

struct CardSide {
    std::array<std::vector<uint8_t>, static_cast<size_t>(CardPanel::count)> ink;  // empty = never printed
    bool Printed(CardPanel panel) const { return !ink[static_cast<size_t>(panel)].empty(); }
    bool Any() const;
};

// What the printer's colour inks look like: the ribbon maker and firmware select the
// printer's colour profile and the tone its ribbon takes, as the host library selects them.
// Maker -1: plain complements (R = 255 - C, ...), no profile.
struct InkLook {
    int ribbonMaker = -1;
    int firmware = 0;
};

struct CardPicture {
    CardSide sides[2];  // 0 front, 1 back
    InkLook look;

    void Clear();
    // Adds a panel's ink to a side (a second print of the same panel adds to the first).
    void Lay(int side, CardPanel panel, const std::vector<uint8_t>& plane);
    // RGB bytes (kCardWidth x kCardHeight x 3, rows from the top) of one side as a soft
    // proof: white card, the Y, M and C ink through the printer's colour profile (`look`)
    // to sRGB, then black ink (K and mono) darkens it.
    std::vector<uint8_t> Rgb(int side) const;
    // Gray bytes of the side's overlay: 255 - overlay ink.
    std::vector<uint8_t> OverlayMask(int side) const;
};

// Writes "<folder>/<stem>-front.png" and "-back.png" for each printed side, and
// "-front-overlay.png" / "-back-overlay.png" where an overlay was printed. Paths written
// are appended to *written. False with *error on the first failure.
bool WriteCardPictures(const CardPicture& card, const std::string& folder, const std::string& stem,
                       std::vector<std::string>* written, std::string* error);

}  // namespace orvpw::sim
