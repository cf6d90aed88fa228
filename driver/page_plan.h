// The page builder's decisions for one page of a driver job, from the job record and the
// page number: its side, black-panel mode, varnish type, panel mask, direction and ribbon
// letters. Pure: the job engine loads and prints by them.
#pragma once
#include "driver/job_record.h"

namespace orvpw::driver {

struct PagePlan {
    bool back = false;        // back page of a duplex job
    int blackPanel = 1;       // cBlackPanel
    int varnish = 0;          // varnish type of the page
    int mask = 0;             // nPrintPanel before the bitmaps are looked at
    char direction = '0';
    bool rotate180 = false;
    char letterC = 'c';       // colour bitmap's ribbon letter
    char letterK = 'k';       // K bitmap's ribbon letter
    int clearMask = 0x7F;     // printer buffers cleared for the page
    int pipelineRibbon = 0;   // ribbon type of the print path
};

bool IsMonoJobRibbon(int ribbon);
int PipelineRibbon(int jobRibbon, int cardSize);
// The job ribbon of a loaded ribbon's code character (0 when unknown).
int JobRibbonOfCode(int code);
PagePlan PlanPage(const JobRecord& record, int pageNumber);

// The mask once the bitmaps are known: a missing colour or K bitmap takes its panels away;
// an overlay-only page prints nothing (it only encodes when stripe data is present).
int SettleMask(const PagePlan& plan, int jobRibbon, int duplex, bool haveColour, bool haveK, bool haveStripe,
               int* varnish);

}  // namespace orvpw::driver
