// The page builder's panel plan.
#include "driver/page_plan.h"

namespace orvpw::driver {

// Ribbon 2 (kJobMono) and the codes 6 to 10 count as mono.
bool IsMonoJobRibbon(int ribbon) { return ribbon == 2 || (ribbon >= 6 && ribbon <= 10); }

// Codes without a case, kJobYMCKO (1) among them, give 0; for mono, card size 1 picks 8 and any
// other size picks 4.
int PipelineRibbon(int jobRibbon, int cardSize) {
    switch (jobRibbon) {
    case 2: return cardSize == 1 ? 8 : 4;
    case 3: return 1;
    case 4: return 2;
    case 5: return 128;
    case 6: return 6;
    case 7: return 11;
    case 8: return 12;
    case 9: return 14;
    case 10: return 15;
    default: return 0;
    }
}

// Takes a character code: '2' gives kJobYMCKOK (4) and '5' gives kJobMono (2), while characters
// outside the cases give 0.
int JobRibbonOfCode(int code) {
    switch (code) {
    case '1': return 1;
    case '2': return 4;
    case '3': return 5;
    case '4': return 3;
    case '5': return 2;
    case '6': return 6;
    case ';': return 7;
    case '<': return 8;
    case '>': return 9;
    case '?': return 10;
    default: return 0;
    }
}

PagePlan PlanPage(const JobRecord& r, int pageNumber) {
    PagePlan p;
    const int ribbon = r.Get(rec::kRibbonType);
    const int duplex = r.Get(rec::kDuplex);
    const int cardSize = r.Get(rec::kCardSize);
    const bool mono = IsMonoJobRibbon(ribbon);
    // Only duplex jobs have back pages, and those are the even pages: page 2 of a duplex job is a
    // back, while page 2 of a simplex job is a front.
    p.back = duplex != 0 && pageNumber % 2 == 0;
    const bool front = !p.back;
    p.pipelineRibbon = PipelineRibbon(ribbon, cardSize);

    // Black-panel mode.
    if (ribbon == 1 || ribbon == 4 || ribbon == 5) {
        p.blackPanel = r.Side(duplex != 0 && p.back, rec::kBlackPanel);
        // Black panel 1 is forced for ribbons 1 and 5 on the front in duplex modes 2 and 3, and
        // for YMCKOK on the back in mode 1.
        if ((ribbon == 1 || ribbon == 5) && (duplex == 2 || duplex == 3) && front) p.blackPanel = 1;
        if (ribbon == 4 && duplex == 1 && p.back) p.blackPanel = 1;
    } else {
        p.blackPanel = 1;
    }

    // Varnish type.
    if (mono) {
        p.varnish = 2;
    } else {
        p.varnish = r.Side(duplex != 0 && p.back, rec::kVarnish);
        // Varnish type 2 is forced for ribbons 1 and 5 on the back in mode 2 and on the front in
        // mode 3, and for YMCKOK on the back in mode 1.
        if ((ribbon == 1 || ribbon == 5) && ((duplex == 2 && p.back) || (duplex == 3 && front)))
            p.varnish = 2;
        if (ribbon == 4 && duplex == 1 && p.back) p.varnish = 2;
    }

    // First panel mask.
    if (mono) {
        // Mono prints one panel: 0x40 for card size 1 and 0x20 otherwise.
        p.mask = cardSize == 1 ? 0x40 : 0x20;
    } else if (ribbon == 3) {
        p.mask = 0x30;
    } else if (ribbon == 4) {
        if (duplex == 1) p.mask = front ? 0x1F : 0x20;
        else if (duplex == 3) p.mask = front ? 0x3F : 0x20;
        else p.mask = 0x3F;
    } else {
        // Duplex modes split the panels between the sides: mode 2 gives the front 0x17 and the
        // back 0x08, and mode 3 gives the front 0x07 and the back 0x18.
        if (duplex == 2) p.mask = front ? 0x17 : 0x08;
        else if (duplex == 3) p.mask = front ? 0x07 : 0x18;
        else p.mask = 0x1F;
    }
    // Black panel 1 drops 0x08; for example, ribbon 1 in simplex with the side's black panel set
    // to 1 goes from 0x1F to 0x17.
    if (!mono && ribbon != 3 && p.blackPanel == 1) p.mask &= ~0x08;

    // Direction.
    bool flag = r.Side(p.back, rec::kRotate180) != 0;
    // For a back page in orientation 1 the side's flag is inverted, so flag 0 becomes rotate180
    // true and direction '1'.
    if (p.back && r.Get(rec::kOrientation) == 1) flag = !flag;
    p.rotate180 = flag;
    if (r.Get(rec::kOrientation) == 1) p.direction = flag ? '1' : '3';
    else p.direction = flag ? '2' : '0';

    // Ribbon letters.
    if (mono) {
        p.letterC = p.letterK = cardSize == 1 ? 'e' : 'm';
    } else if (ribbon == 3) {
        p.letterC = p.letterK = 'm';
    } else {
        // Black panel 5 selects 'b', which a non-zero barcode field then overrides with 'B';
        // letterK is 'c' only for black panel 1.
        p.letterC = p.blackPanel == 5 ? 'b' : 'c';
        if (r.Get(rec::kBarcode) != 0) p.letterC = 'B';
        p.letterK = p.blackPanel == 1 ? 'c' : 'k';
        if (ribbon == 4) {
            if (p.back && (duplex == 1 || duplex == 3)) p.letterC = p.letterK = 'm';
        } else if (duplex == 2 || duplex == 3) {
            // In duplex modes 2 and 3, ribbons other than YMCKOK replace both letters, barcode
            // included, with 'c' on the front and 'k' on the back.
            p.letterC = p.letterK = front ? 'c' : 'k';
        }
    }

    // Printer buffers cleared for the page.
    if (ribbon == 3) p.clearMask = 0x30;
    else if (ribbon == 4) p.clearMask = (duplex == 1 && p.back) ? 0 : 0xBF;
    else if (ribbon == 1 || ribbon == 5) p.clearMask = 0x1F;
    else if (mono) p.clearMask = cardSize != 0 ? 0x40 : 0x20;
    else p.clearMask = 0x7F;
    return p;
}

int SettleMask(const PagePlan& plan, int jobRibbon, int duplex, bool haveColour, bool haveK, bool haveStripe,
               int* varnish) {
    int mask = plan.mask;
    const char c = plan.letterC;
    // For example, with mask 0x1F, letter 'c' and only a K bitmap, the colour bits go (0x18) and K
    // stays; with neither bitmap, 0x08 goes too, leaving 0x10.
    if (haveColour) {
        if (c == 'B' || c == 'b' || c == 'k') mask |= 0x08;
    } else {
        if (c == 'c' || c == 'b' || c == 'B') mask &= ~0x07;
        // For 'm' and 'e', a missing colour bitmap clears 0x20, except on a YMCKOK mode-1 back,
        // where the mask becomes exactly 0x20.
        if (c == 'm' || c == 'e') mask = (jobRibbon == 4 && duplex == 1 && plan.back) ? 0x20 : mask & ~0x20;
    }
    if (haveK) {
        if (c == 'B' || c == 'b' || c == 'k') mask |= 0x08;
    } else {
        // Without a K bitmap only 'k' keeps 0x08, and 'b' puts it back.
        if (c != 'k') mask &= ~0x08;
        if (c == 'b') mask |= 0x08;  // the black split supplies K
    }
    *varnish = plan.varnish;
    // When only the overlay is left, varnish becomes 2; with stripe data the mask becomes 0, and
    // without it only 0x10 is cleared, so the 0x10 from the example above also ends at 0.
    if ((mask & 0x3F) == 0x10) {
        *varnish = 2;
        mask = haveStripe ? 0 : mask & ~0x10;
    }
    if (*varnish == 2 && mask == 0x10) mask = 0;
    return mask;
}

}  // namespace orvpw::driver
