// Configuration items: the item table's firmware gates and per-generation forms behind the
// generic item read and write (GetParametersEx / SetParametersEx without the export frame).
#include <cstring>

#include "core/export_frame.h"
#include "core/printer_services.h"
#include "diag/log.h"

using orvpw::core::kSeconds;

// Returns one hooks object shared by the whole process, created on first call; RememberItem calls
// its itemKnown callback only when one has been set.
KD_ItemHooks& KD_OnItem() {
    static KD_ItemHooks hooks;
    return hooks;
}

namespace {

// Lowest firmware that may read an item (and write it in the older form); 0 = any.
int MinimumFirmware(int item) {
    // Firmware levels are compared with ctrl.m_bFwVersion. For example, item 33 needs 120, so
    // firmware 119 refuses it and firmware 120 accepts it.
    switch (item) {
    case 30: return 111;
    case 31: return 116;
    case 32: return 117;
    case 33: case 34: return 120;
    case 37: return 131;
    case 38: case 39: return 142;
    default: return 0;
    }
}

}  // namespace

namespace orvpw::core {

// FW 4.00 to 4.08 keep the X items exchanged and the Y start mirrored.
bool MirroredOffsets(const CKDCtrl& ctrl) {
    // The range is inclusive, so versions 400 and 408 both mirror and 409 does not.
    return ctrl.m_bFwVersion >= 400 && ctrl.m_bFwVersion <= 408;
}

bool BelowItemFirmware(const CKDCtrl& ctrl, int item) {
    const int minimum = MinimumFirmware(item);
    // An item without a minimum (0) is never refused here. For example, item 37 on firmware 130 is
    // refused because it needs 131.
    return minimum != 0 && ctrl.m_bFwVersion < minimum;
}

void RememberItem(CKDCtrl& ctrl, int item, int value, bool written) {
    // `written` tells the hook whether the value came from a write or a read.
    if (KD_OnItem().itemKnown) KD_OnItem().itemKnown(ctrl, item, value, written);
}

int SwapXItems(int item) {
    // Only the two X items trade places and every other item passes unchanged. Applying the swap
    // twice returns the original item, so the same call serves both reads and writes.
    if (item == kItemPrintStartX) return kItemPrintEndX;
    if (item == kItemPrintEndX) return kItemPrintStartX;
    return item;
}

}  // namespace orvpw::core

namespace {

using orvpw::core::BelowItemFirmware;
using orvpw::core::FitsByte;
using orvpw::core::MirroredOffsets;
using orvpw::core::RememberItem;
using orvpw::core::SwapXItems;

using orvpw::core::kItemPrintEndX;
using orvpw::core::kItemPrintStartX;
using orvpw::core::kItemPrintStartY;
using orvpw::core::kItemRibbonMaker;
// Item 37 has only an older-form write (OlderMvs), and both newer-form paths refuse it.
constexpr int kItemOlderOnly = 37;

// Items 52 to 55 inclusive are refused on newer-form firmware 416 and below.
bool IsTrackPosition(int item) { return item >= 52 && item <= 55; }

// The older form's per-item write; no command when the item has no older-form write.
struct OlderWrite {
    KD_Cmd id;
    bool valueInP2;  // the value travels as p2 (p1 = colour, or unused)
    int p1;
};
// Colour rows turn the item into a colour index passed as p1: item 13 gives SetColourValue with p1
// = 2. Any other item gets KD_Cmd{} (ID 0), which no row uses, so callers read it as "no
// older-form write".
OlderWrite OlderWriteOf(int item) {
    if (item == 10) return {KD_Cmd::SetHeadResistance, false, 0};
    if (item >= 11 && item <= 14) return {KD_Cmd::SetColourValue, true, item - 11};
    if (item >= 15 && item <= 18) return {KD_Cmd::SetColourIntensity, true, item - 15};
    switch (item) {
    case 19: return {KD_Cmd::SetColour5Intensity, true, 0};
    case 20: return {KD_Cmd::SetColour4Intensity, true, 0};
    case 23: return {KD_Cmd::SetInputDirection, false, 0};
    case 24: return {KD_Cmd::SetRibbonType, false, 0};
    case 27: return {KD_Cmd::SetOffsetY, false, 0};
    case 28: return {KD_Cmd::SetFineAdjust, false, 0};
    case 30: return {KD_Cmd::SetMonoMode, false, 0};
    case 31: return {KD_Cmd::SetInputOption, false, 0};
    case 32: return {KD_Cmd::SetPrintCount, false, 0};
    case 33: return {KD_Cmd::SetRibbonSyncOption, false, 0};
    case 34: return {KD_Cmd::SetReadyPosition, false, 0};
    case 37: return {KD_Cmd::OlderMvs, false, 0};
    case 38: return {KD_Cmd::SetRibbonMaker, false, 0};
    case 39: return {KD_Cmd::SetEjectOption, false, 0};
    default: return {KD_Cmd{}, false, 0};
    }
}

int TrackPositionRefusal(CKDCtrl& ctrl, int item) {
    // Logs the refused item, then sets the command-error status and returns it.
    KD_Log1("MS Track position set does not support (p1 = %d) Under F/W ver 417", item);
    return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
}


}  // namespace

int KD_GetParametersEx(CKDCtrl& ctrl, int item, int* value) {
    *value = 0;
    // *value is cleared first, so every refusal leaves 0 for the caller. Items 9 and below are
    // refused in both generations.
    if (BelowItemFirmware(ctrl, item) || item <= 9) return orvpw::core::FirmwareRefusal(ctrl);
    int sent = item;
    if (ctrl.m_NewKDCL) {
        if (item == kItemOlderOnly) return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
        if (IsTrackPosition(item) && ctrl.m_bFwVersion <= 416)
            return TrackPositionRefusal(ctrl, item);
        // Only the item number sent to the printer is swapped; the log and the hook still see the
        // caller's item.
        if (MirroredOffsets(ctrl)) sent = SwapXItems(item);
    } else if (item == 35 || item == 36) {
        return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
    }
    int read = 0;
    int status = orvpw::core::ReadItem(ctrl, sent, &read);
    if (status != 0) return status;
    // The printer mirrors the Y start, so a reported 12 becomes 32 - 12 = 20. The check uses the
    // caller's item, because the Y item is never swapped.
    if (ctrl.m_NewKDCL && MirroredOffsets(ctrl) && item == kItemPrintStartY) read = 32 - read;
    *value = read;
    KD_Log2("Get Parameters : [%d] = %d", item, read);
    RememberItem(ctrl, item, read, false);
    return ERR_KD_OK;
}

int KD_SetParametersEx(CKDCtrl& ctrl, int item, int value) {
    int status = 0;
    if (!ctrl.m_NewKDCL) {
        if (item == 35 || item == 36) return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
        if (BelowItemFirmware(ctrl, item)) return orvpw::core::FirmwareRefusal(ctrl);
        if (item == kItemPrintStartX || item == kItemPrintEndX) {
            // "+O start end" carries both: read the other one first.
            int other = 0;
            const int otherItem = SwapXItems(item);
            // The recursive read applies its own firmware gate and also reports the other item to
            // the hook as a read.
            status = KD_GetParametersEx(ctrl, otherItem, &other);
            if (status != 0) return status;
            // Setting start X to 5 while end X reads 90 sends SetOffsetX with p1 = 5 and p2 = 90.
            const int start = item == kItemPrintStartX ? value : other;
            const int end = item == kItemPrintStartX ? other : value;
            status = ctrl.KD_Exchange({.id = KD_Cmd::SetOffsetX, .timeoutUs = 3 * kSeconds, .p1 = start,
                                       .p2 = end});
        } else {
            const OlderWrite write = OlderWriteOf(item);
            if (write.id == KD_Cmd{}) {
                KD_Log1("Set Parameters : Not Support");
                return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
            }
            // Item 16 with value 40 sends SetColourIntensity with p1 = 1 and p2 = 40. Other items
            // send the value as p1.
            status = write.valueInP2
                         ? ctrl.KD_Exchange({.id = write.id, .timeoutUs = 3 * kSeconds, .p1 = write.p1,
                                             .p2 = value})
                         : ctrl.KD_Exchange({.id = write.id, .timeoutUs = 3 * kSeconds, .p1 = value});
        }
    } else {
        if (item == kItemOlderOnly) return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
        if (!FitsByte(item)) return KD_ParameterError(ctrl);
        int sentItem = item;
        int sentValue = value;
        if (MirroredOffsets(ctrl)) {
            sentItem = SwapXItems(item);
            // This is the inverse of the read: a Y start of 20 is sent as 12.
            if (item == kItemPrintStartY) sentValue = 32 - value;
        }
        if (IsTrackPosition(item) && ctrl.m_bFwVersion <= 416)
            return TrackPositionRefusal(ctrl, item);
        status = orvpw::core::WriteItemNewer(ctrl, sentItem, sentValue);
    }
    if (status != 0) return status;
    // Only a successful write reaches the hook, and it receives the caller's value, not the
    // mirrored one.
    RememberItem(ctrl, item, value, true);
    return ERR_KD_OK;
}
