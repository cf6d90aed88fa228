// The card job settings of a CUPS job: queue defaults from the PPD, overridden by the job's
// options (lp -o NAME=VALUE), and the job record built from them.
#pragma once
#include <array>
#include <map>
#include <string>

#include "driver/job_record.h"

namespace orvpw::cups {

// Options by name, as CUPS hands them to a filter ("Ribbon=YMCKO sides=one-sided ...").
using OptionMap = std::map<std::string, std::string>;

// The "*DefaultNAME: VALUE" lines of a PPD text.
OptionMap PpdDefaults(const std::string& ppd_text);

struct CardJob {
    int ribbon = driver::kJobYMCKO;  // job ribbon code of the record
    int duplex = 0;                  // 0 simplex; 1, 2, 3 the duplex panel plans
    bool tumble = false;             // back side turned by 180 degrees
    int copies = 1;
    std::array<int, 2> overlay{1, 1};  // varnish type of the front and back (1 whole card)
    bool resin_black = true;           // black pixels go to the K panel
    bool display = false;              // progress on the printer's panel display
    bool stream_panels = false;        // two passes: each panel sent while the one before prints
    bool newer_commands = true;        // command set of the stripe commands
    std::array<std::string, 3> tracks; // magnetic stripe tracks 1..3 ("" = none)
    std::string error;                 // set when an option value is not acceptable

    bool HasStripe() const { return !tracks[0].empty() || !tracks[1].empty() || !tracks[2].empty(); }
    bool HasKPanel() const {
        return ribbon == driver::kJobYMCKO || ribbon == driver::kJobYMCKOK || ribbon == driver::kJobHalfPanel;
    }
};

// Settings from the PPD defaults with the job's options on top; copies from the filter's
// copies argument.
CardJob ReadCardJob(const OptionMap& ppd_defaults, const OptionMap& job_options, int copies);

// The job record of one page (page numbers count from 1; odd pages are fronts of duplex jobs).
driver::JobRecord MakeRecord(const CardJob& job, int page_number, const std::string& printer_name);

}  // namespace orvpw::cups
