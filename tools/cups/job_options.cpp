// Card job settings from PPD defaults and job options.
#include "tools/cups/job_options.h"

#include <cstdlib>
#include <sstream>

namespace orvpw::cups {
namespace {

std::string Lookup(const OptionMap& defaults, const OptionMap& options, const std::string& name,
                   const std::string& fallback) {
    if (auto it = options.find(name); it != options.end()) return it->second;
    if (auto it = defaults.find(name); it != defaults.end()) return it->second;
    return fallback;
}

bool IsTrue(const std::string& value) {
    return value == "True" || value == "true" || value == "yes" || value == "on" || value == "1";
}

// Varnish type of a side's overlay choice; -1 for an unknown choice.
int OverlayType(const std::string& choice) {
    if (choice == "Whole") return 1;
    if (choice == "None") return 2;
    if (choice == "ChipClear") return 6;
    if (choice == "StripeClear") return 8;
    return -1;
}

// Characters a track may hold and its longest text.
bool TrackTextValid(int track, const std::string& text) {
    const size_t longest[] = {76, 37, 104};
    if (text.size() > longest[track]) return false;
    for (unsigned char c : text) {
        if (track == 0 ? (c < 0x20 || c > 0x5F || c == '?') : (c < 0x30 || c > 0x3E)) return false;
    }
    return true;
}

}  // namespace

OptionMap PpdDefaults(const std::string& ppd_text) {
    OptionMap defaults;
    std::istringstream in(ppd_text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("*Default", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t\r");
        if (first == std::string::npos) continue;
        defaults[line.substr(8, colon - 8)] = value.substr(first, last - first + 1);
    }
    return defaults;
}

CardJob ReadCardJob(const OptionMap& ppd_defaults, const OptionMap& job_options, int copies) {
    CardJob job;
    auto fail = [&](const std::string& text) {
        if (job.error.empty()) job.error = text;
    };
    auto get = [&](const std::string& name, const std::string& fallback) {
        return Lookup(ppd_defaults, job_options, name, fallback);
    };

    const std::string ribbon = get("Ribbon", "YMCKO");
    if (ribbon == "YMCKO") job.ribbon = driver::kJobYMCKO;
    else if (ribbon == "YMCKOK") job.ribbon = driver::kJobYMCKOK;
    else if (ribbon == "KO") job.ribbon = driver::kJobKO;
    else if (ribbon == "K") job.ribbon = driver::kJobMono;
    else if (ribbon == "HalfYMCKO") job.ribbon = driver::kJobHalfPanel;
    else fail("unknown ribbon '" + ribbon + "'");

    // The IPP "sides" attribute wins over the PPD's Duplex option when the job names it.
    std::string duplex = get("Duplex", "None");
    if (auto it = job_options.find("sides"); it != job_options.end()) {
        duplex = it->second == "two-sided-long-edge"    ? "DuplexNoTumble"
                 : it->second == "two-sided-short-edge" ? "DuplexTumble"
                                                        : "None";
    }
    if (duplex == "DuplexNoTumble" || duplex == "DuplexTumble") {
        const std::string plan = get("TwoSidedPanels", "Full");
        job.duplex = plan == "Full" ? 1 : plan == "FrontColourOverlay" ? 2 : plan == "FrontColour" ? 3 : 0;
        if (job.duplex == 0) fail("unknown duplex plan '" + plan + "'");
        job.tumble = duplex == "DuplexTumble";
    } else if (duplex != "None") {
        fail("unknown duplex choice '" + duplex + "'");
    }

    job.copies = copies < 1 ? 1 : copies > 999 ? 999 : copies;

    const std::string sides[2] = {"FrontOverlay", "BackOverlay"};
    for (int side = 0; side < 2; ++side) {
        const std::string choice = get(sides[side], "Whole");
        job.overlay[side] = OverlayType(choice);
        if (job.overlay[side] < 0) fail("unknown " + sides[side] + " choice '" + choice + "'");
    }

    job.resin_black = get("BlackText", "Resin") != "Composite";
    job.display = IsTrue(get("PanelDisplay", "False"));
    job.stream_panels = IsTrue(get("StreamPanels", "False"));
    job.newer_commands = get("CommandSet", "Newer") != "Older";

    for (int track = 0; track < 3; ++track) {
        const std::string name = "orvpw-stripe-track" + std::to_string(track + 1);
        if (auto it = job_options.find(name); it != job_options.end()) {
            if (!TrackTextValid(track, it->second)) fail("stripe track " + std::to_string(track + 1) + " text not valid");
            else job.tracks[track] = it->second;
        }
    }
    return job;
}

driver::JobRecord MakeRecord(const CardJob& job, int page_number, const std::string& printer_name) {
    namespace rec = driver::rec;
    driver::JobRecord record;
    record.Set(rec::kPageNumber, page_number);
    record.Set(rec::kCopies, job.copies);
    record.Set(rec::kRibbonType, job.ribbon);
    record.Set(rec::kDuplex, job.duplex);
    record.Set(rec::kLcdDisplay, job.display ? 1 : 0);
    // The library streams only where it can (a newer printer off the network, YMCKO-type
    // ribbons, simplex or full duplex); elsewhere the job prints in one pass.
    record.Set(rec::kRibbonPass, job.stream_panels ? 1 : 0);
    record.Set(rec::kKdclType, job.newer_commands ? 1 : 0);
    for (int side = 0; side < 2; ++side) {
        const bool back = side == 1;
        record.SetSide(back, rec::kVarnish, job.overlay[side]);
        // Black through the colour panels when black text is not printed with resin.
        record.SetSide(back, rec::kBlackPanel, job.resin_black ? 0 : 1);
    }
    record.SetSide(true, rec::kRotate180, job.tumble ? 1 : 0);
    // The stripe tracks ride in the record too (the stripe commands of the page come first).
    for (int track = 0; track < 3; ++track) record.SetStripeText(track + 1, job.tracks[track]);
    if (job.HasStripe()) record.Set(rec::kStripeSend, 1);
    // The queue name, 32 UTF-16 characters at most (ASCII kept, others as '?').
    uint8_t* name = record.Data() + rec::kPrinterName;
    for (size_t i = 0; i < printer_name.size() && i < 31; ++i) {
        const unsigned char c = static_cast<unsigned char>(printer_name[i]);
        name[2 * i] = c < 0x80 ? c : '?';
        name[2 * i + 1] = 0;
    }
    return record;
}

}  // namespace orvpw::cups
