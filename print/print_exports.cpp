// Print exports: images into the canvases, buffer clears, the print sequences, panel prints
// and skips, and the newer printers' print-job steps. Each is a frame around an operation
// of print/print_job.h.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/command_set.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "core/printer_services.h"
#include "diag/log.h"
#include "platform/files.h"
#include "print/canvas.h"
#include "print/print_data.h"
#include "print/print_job.h"
#include "print/print_state.h"
#include "print/tone.h"
#include "print/varnish.h"

namespace {

// Wraps each C export of the print path in a logging frame that runs one lambda against the
// controller. Image exports load files or memory blocks into the canvases, print exports move the
// output buffer to the printer and print panels, and the N_ exports issue single job-step
// commands. PrintFrame puts an ImageJob around every operation, so the controller's m_ImageJobs
// count is raised for the whole call and dropped on every return path. Most exports branch on
// ctrl.m_NewKDCL: the newer set gets a KD_Exchange command with range-checked arguments, while the
// older set falls back to buffer transfers or older helpers. Shared state lives in
// KD_Print().m_PrintBuffers, where earlier calls (filter, side, data type, gray level) leave
// values that later calls read.
constexpr int kLaminateUs = 62000000;
// Timeout of the newer ClearColour exchange in N_ClearImageBuffer, in microseconds (2 s).
constexpr int kClearBufferUs = 2000000;
constexpr int kPanelsExtraUs = 40000000;   // N_PrintPanel with p2 64
constexpr int kFileGrayLevel = 31;         // Image_Send and DLL_KD_PrintImageFile
// Gray level Image_VarnishSend passes with the 'v' ribbon letter.
constexpr int kVarnishGrayLevel = 255;
// With ribbon type 128, N_TransferImageData caps the print start at 590 and fixes the width at
// 400, e.g. p4 = 700 becomes 590 while p4 = 300 stays 300.
constexpr int kHalfPanelStartMax = 590;
constexpr int kHalfPanelWidth = 400;
// Largest print data a file or a calibration may carry: the command buffer of a panel.
constexpr long long kMaxTransferBytes = kPrintCommandBufferSize;

// While an image or print export runs the idle timer leaves the port open.
class ImageJob {
public:
    // Counts one more running job on the controller; the destructor takes it back, and because it
    // is a stack object the count is restored on every return and on stack unwinding.
    explicit ImageJob(CKDCtrl& ctrl) : ctrl_(ctrl) { ++ctrl_.m_ImageJobs; }
    ~ImageJob() { --ctrl_.m_ImageJobs; }
    // Copying is deleted so one job can never be counted down twice.
    ImageJob(const ImageJob&) = delete;
    ImageJob& operator=(const ImageJob&) = delete;

private:
    // Held by reference, so a job must not outlive the controller it was built with.
    CKDCtrl& ctrl_;
};

// The full frame of an image or print export.
int PrintFrame(const char* name, const std::string& arguments, const KD_Operation& operation,
               const char* operationName = nullptr) {
    // The callback captures operation by reference, so it stays valid only while PrintFrame is on
    // the stack; the ImageJob lives exactly as long as the operation runs.
    return KD_FullFrame(name, arguments, operationName, [&operation](CKDCtrl& ctrl) {
        ImageJob job(ctrl);
        return operation(ctrl);
    });
}

// Clears the filter and sharpening that Image_ProcessSend or N_SetImageBuffer may have left, then
// calls PrintFileImage with the switches crossed: sw2 becomes the rotation character and sw1 the
// ribbon letter, with no forced black panel.
int SendFileImage(CKDCtrl& ctrl, int x, int y, const char* file, char sw1, char sw2, int grayLevel) {
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    b.m_bFilter = 0;
    b.m_iSharpening = 0;
    return PrintFileImage(ctrl, file, sw2, sw1, 0, x, y, grayLevel);
}

// Builds the logged argument text; a null file is printed as "(null)" so the format never receives
// a null string.
std::string FileArguments(int x, int y, const char* file, char sw1, char sw2) {
    return KD_Format("xPos = [%d], yPos = [%d], sw1 = [%c], sw2 = [%c], file = [%s]", x, y, sw1, sw2,
                     file ? file : "(null)");
}

// Maps ribbon 3 to 128 and passes every other value unchanged, e.g. 3 -> 128 and 4 -> 4.
int RibbonArgument(int nRibbon) { return nRibbon == 3 ? 128 : nRibbon; }

// Newer set: panel bits and side of a job-step argument (bit 7 = back).
int SideOf(int panelBits) { return (panelBits & 0x80) ? 1 : 0; }

// The panels of a panel-bits argument; 0 and 128 mean every panel.
int PanelsOf(int panelBits) {
    // The low seven bits select the panels and bit 7 is dropped, e.g. 0x83 -> 3 and 0x80 -> 255.
    const int panels = panelBits & 0x7F;
    return panels == 0 ? 255 : panels;
}

// Returns the position of the lowest set bit among bits 0 to 6, e.g. panels 0x06 -> 1; with no bit
// set it returns 0, the same as bit 0 alone.
int ColourIndexOf(int panels) {
    for (int index = 0; index < 7; ++index)
        if (panels & (1 << index)) return index;
    return 0;
}

// N_TransferImageData with a file: its bytes are the data of one print-data command.
int TransferFileData(CKDCtrl& ctrl, int p1, int p2, int p3, int p4, int p5, const char* file) {
    std::string bytes;
    // The whole file is read into memory first; a read failure is reported as a file error rather
    // than a parameter error.
    if (!orvpw::platform::ReadWholeFile(file, bytes)) {
        KD_Log1("Load failed: %s", file);
        return ctrl.SetStatus(ERR_KD_FILE);
    }
    // An empty file, or one larger than a panel's command buffer, is refused before any command is
    // built.
    if (bytes.empty() || static_cast<long long>(bytes.size()) > kMaxTransferBytes) {
        KD_Log1("N_TransferImageData - file size %zu not usable", bytes.size());
        return KD_ParameterError(ctrl);
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    // The newer set passes all five arguments through unchanged with the file bytes as the command
    // data.
    if (ctrl.m_NewKDCL)
        return ctrl.KD_Exchange({.id = KD_Cmd::TransferGT, .timeoutUs = kBufferCommandUs, .p1 = p1, .p2 = p2,
                                 .p3 = p3, .p4 = p4, .p5 = p5, .data = data, .length = size});
    // Older "GT" head: colour index (+10 on the back), data type, start line, 0, line
    // count, dots per line, data length.
    std::vector<uint8_t> command(bytes.size() + 128);
    // Example: p1 = 0x84 selects panel bit 2, giving index 2, and bit 7 marks the back, so the
    // index sent is 12.
    const int colourIndex = ColourIndexOf(p1 & 0x7F) + (SideOf(p1) ? 10 : 0);
    // The vector reserves 128 bytes beyond the data for the command head; the length
    // KDCL_MakeCommandOld returns, not the vector size, is what gets written.
    const int length = KDCL_MakeCommandOld(p3, KD_Cmd::TransferGT, colourIndex, command.data(), command.size(), p4, 0,
                                           p5, 643, size, data, size);
    // Writes the built command and waits for the printer's answer with the buffer-command timeout.
    return ctrl.KD_PortWriteRead(command.data(), length, 0, kBufferCommandUs, 0);
}

}  // namespace

extern "C" {

// ---- Images into the canvases ----

ORVPW_API int Image_Send(int xPos, int yPos, const char* imagefilename, char sw1, char sw2, int level, int mode) {
    // Sends a plain file image with the fixed gray level 31; Image_SendEx is the variant that
    // passes the caller's level.
    return PrintFrame("Image_Send", FileArguments(xPos, yPos, imagefilename, sw1, sw2) +
                                        KD_Format(", level = [%d], mode = [%d]", level, mode),
                      [=](CKDCtrl& ctrl) { return SendFileImage(ctrl, xPos, yPos, imagefilename, sw1, sw2, kFileGrayLevel); });
}
ORVPW_LUM_ALIAS(Image_Send);

// Same path as Image_Send, but nGrayLevel reaches PrintFileImage, which keeps only its low byte
// and only for colour or K ribbons.
ORVPW_API int Image_SendEx(int xPos, int yPos, const char* imagefilename, char sw1, char sw2, int level, int mode,
                           int nGrayLevel) {
    return PrintFrame("Image_SendEx", FileArguments(xPos, yPos, imagefilename, sw1, sw2) +
                                          KD_Format(", level = [%d], mode = [%d], nGrayLevel = [%d]", level, mode,
                                                    nGrayLevel),
                      [=](CKDCtrl& ctrl) { return SendFileImage(ctrl, xPos, yPos, imagefilename, sw1, sw2, nGrayLevel); });
}
ORVPW_LUM_ALIAS(Image_SendEx);

ORVPW_API int Image_ProcessSend(int xPos, int yPos, const char* imagefilename, char sw1, char sw2, int nGrayLevel,
                                int nMode) {
    return PrintFrame("Image_ProcessSend", FileArguments(xPos, yPos, imagefilename, sw1, sw2) +
                                               KD_Format(", nGrayLevel = [%d], nMode = [%Xh]", nGrayLevel, nMode),
                      [=](CKDCtrl& ctrl) {
                          CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
                          // Unlike SendFileImage, the filter and sharpening come from nMode and
                          // stay in the shared buffers after this image.
                          KD_SetFilterMode(b, nMode);
                          KD_Log2("   m_bFilter = %Xh, m_iSharpening = %d", b.m_bFilter, b.m_iSharpening);
                          return PrintFileImage(ctrl, imagefilename, sw2, sw1, 0, xPos, yPos, nGrayLevel);
                      });
}
ORVPW_LUM_ALIAS(Image_ProcessSend);

ORVPW_API int DLL_KD_PrintImageFile(char nDir, char nRibbon, int nDstX, int nDstY, const char* szFileName) {
    // Uses KD_OpenFrame instead of PrintFrame, so it raises the job count itself; nRibbon is the
    // ribbon letter and nDir the rotation character.
    return KD_OpenFrame("DLL_KD_PrintImageFile", FileArguments(nDstX, nDstY, szFileName, nRibbon, nDir), nullptr,
                        [=](CKDCtrl& ctrl) {
                            ImageJob job(ctrl);
                            return SendFileImage(ctrl, nDstX, nDstY, szFileName, nRibbon, nDir, kFileGrayLevel);
                        });
}

ORVPW_API int Image_Send_Memory(int nImageType, const ORVPW_MEMORY_BLOCK* hMemory, int DestX, int DestY,
                                int nRibbonType, int nPanel) {
    return PrintFrame("Image_Send_Memory",
                      KD_Format("nImageType = [%d], Dest(%d, %d), nRibbonType = [%d], nPanel = [%d]", nImageType, DestX,
                                DestY, nRibbonType, nPanel),
                      [=](CKDCtrl& ctrl) {
                          // A null block is passed on as no data with size 0, leaving its handling
                          // to PrintMemoryImage.
                          if (hMemory == nullptr) return PrintMemoryImage(ctrl, nullptr, 0, nImageType, nRibbonType,
                                                                          nPanel, DestX, DestY);
                          return PrintMemoryImage(ctrl, hMemory->pData, hMemory->nSize, nImageType, nRibbonType,
                                                  nPanel, DestX, DestY);
                      });
}

ORVPW_API int Image_SaveMode(int nMode) {
    return PrintFrame("Image_SaveMode", KD_Format("nMode = [%d]", nMode), [=](CKDCtrl& ctrl) {
        // The mode is stored for every printer; only older-set firmware from 110 also receives the
        // SaveMode command, the rest report success at once.
        KD_Print().m_PrintBuffers.m_SaveMode = nMode;
        if (!ctrl.m_NewKDCL && ctrl.m_bFwVersion >= 110)
            return ctrl.KD_Exchange({.id = KD_Cmd::SaveMode, .timeoutUs = kBufferCommandUs, .p1 = nMode});
        return ctrl.SetStatus(ERR_KD_OK);
    });
}
ORVPW_LUM_ALIAS(Image_SaveMode);

ORVPW_API int Image_Buffer_Clear(int iType) {
    return PrintFrame("Image_Buffer_Clear", KD_Format("iType = [%d]", iType), [=](CKDCtrl& ctrl) {
        // Types from 20 up address the back side, e.g. 21 -> back and 5 -> front.
        const bool back = iType >= 20;
        // Only firmware above 130 records the side in the shared buffers; the clear itself
        // receives the side in every case.
        if (ctrl.m_bFwVersion > 130) KD_Print().m_PrintBuffers.m_PrintSide = back ? 1 : 0;
        return KD_ClearPrintBuffers(ctrl, KD_BufferClearMask(iType), back);
    });
}
ORVPW_LUM_ALIAS(Image_Buffer_Clear);

// ---- Printing ----

ORVPW_API int Image_Transfer(int nRibbon, int nPanel, int side) {
    return PrintFrame("Image_Transfer", KD_Format("nRibbon = [%d], nPanel = [%Xh], side = [%d]", nRibbon, nPanel, side),
                      [=](CKDCtrl& ctrl) {
                          const int ribbon = RibbonArgument(nRibbon);
                          CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
                          if (ctrl.m_bFwVersion > 130) b.m_PrintSide = side ? 1 : 0;
                          if (ctrl.m_NewKDCL) {
                              int offset = 0;
                              // Parameter 27 is read as the Y offset; if the read fails the
                              // previous m_OffsetY stays in place.
                              if (KD_GetParametersEx(ctrl, 27, &offset) == 0) b.m_OffsetY = offset;
                              // On the newer set the print is started and the print type set
                              // before the transfer; either step stops the export on a status that
                              // is not success-like.
                              int status = KD_StartOfPrinting(ctrl, 0);
                              if (!KD_IsSuccessLike(status)) return status;
                              status = KDN_SetPrintType(ctrl, ribbon, 1, b.m_Data.printTypeOption);
                              if (!KD_IsSuccessLike(status)) return status;
                          } else {
                              // The older set sends a single SetPrintType, where any nonzero
                              // status stops the export.
                              const int status = ctrl.KD_Exchange({.id = KD_Cmd::SetPrintType, .timeoutUs = kBufferCommandUs,
                                                                   .p1 = ribbon});
                              if (status != 0) return status;
                          }
                          // Panel 0 means every panel and is sent as 255.
                          return KD_TransferOuputBuffer(ctrl, ribbon, 1, nPanel != 0 ? nPanel : 255,
                                                        KD_PrintDataHooks());
                      });
}

ORVPW_API int Image_PrintEx(int nRibbonType, int nBlackMode) {
    return PrintFrame("Image_PrintEx", KD_Format("nRibbonType = [%d], nBlackMode = [%d]", nRibbonType, nBlackMode),
                      [=](CKDCtrl& ctrl) { return KD_Image_PrintEx(ctrl, nRibbonType, nBlackMode); });
}
ORVPW_LUM_ALIAS(Image_PrintEx);

ORVPW_API int Image_Print(int nColorMode, int nOverlayMode) {
    return PrintFrame("Image_Print", KD_Format("nColorMode = [%d], nOverlayMode = [%d]", nColorMode, nOverlayMode),
                      [=](CKDCtrl& ctrl) {
                          int ribbon = 0;
                          int black = 0;
                          // Colour mode 1 prints with ribbon 4, mode 2 with ribbon 0 and black
                          // mode 1, modes 6, 11, 12, 14 and 15 as their own ribbon number, and
                          // anything else with ribbon 0 and no black mode.
                          switch (nColorMode) {
                          case 1: ribbon = 4; break;
                          case 2: black = 1; break;
                          case 6: case 11: case 12: case 14: case 15: ribbon = nColorMode; break;
                          default: break;
                          }
                          return KD_Image_PrintEx(ctrl, ribbon, black);
                      });
}
ORVPW_LUM_ALIAS(Image_Print);

ORVPW_API int Print_Panel(int nRibbon, int nPanel, int nPrintSide, int nCardPosition) {
    return PrintFrame("Print_Panel",
                      KD_Format("nRibbon = [%d], nPanel = [%Xh], nPrintSide = [%d], nCardPosition = [%d]", nRibbon,
                                nPanel, nPrintSide, nCardPosition),
                      [=](CKDCtrl& ctrl) {
                          // A negative ribbon is the ribbon type in use.
                          const int ribbon = nRibbon < 0 ? KD_Print().m_PrintSettings.ribbonType : RibbonArgument(nRibbon);
                          // Any nonzero side is the back; the frame is logged under the operation
                          // name KD_Print_PanelEx.
                          return KD_Print_PanelEx(ctrl, nPanel, ribbon, nPrintSide ? 1 : 0, nCardPosition);
                      },
                      "KD_Print_PanelEx");
}

// One argument: the panels, printed with the ribbon in use on the front, card kept.
ORVPW_API int LUM_Print_Panel(int nPanel) { return Print_Panel(-1, nPanel, 0, 2); }

ORVPW_API int Panel_Skip(int nPanel, int nPrintSide) {
    return PrintFrame("Panel_Skip", KD_Format("nPanel = [%d], nPrintSide = [%d]", nPanel, nPrintSide),
                      [=](CKDCtrl& ctrl) { return KD_PanelSkip(ctrl, nPrintSide ? 1 : 0); });
}

ORVPW_API int Image_Overlay(int nParam) {
    // Runs through KD_PlainFrame, whose callback gets no controller, so the unsupported status is
    // set on KDCtrl() directly and -1 is returned.
    return KD_PlainFrame("Image_Overlay", [nParam] {
        KD_Log1("[S]Image_Overlay - nParam = [%d]", nParam);
        KD_Log1("[E]Image_Overlay - NG, Not Support");
        KDCtrl().SetStatus(ERR_KD_NOT_SUPPORTED);
        return -1;
    });
}

// ---- Varnish and overlay areas ----

ORVPW_API int Image_VarnishSend(int xPos, int yPos, const char* varnishimage, int level, int mode) {
    return PrintFrame("Image_VarnishSend",
                      KD_Format("xPos = [%d], yPos = [%d], file = [%s], level = [%d], mode = [%d]", xPos, yPos,
                                varnishimage ? varnishimage : "(null)", level, mode),
                      [=](CKDCtrl& ctrl) {
                          // Varnish goes in as ribbon letter 'v' with rotation '0' and gray level
                          // 255; in PrintFileImage 'v' selects the O panel and skips the
                          // enhancement.
                          return PrintFileImage(ctrl, varnishimage, '0', 'v', 0, xPos, yPos, kVarnishGrayLevel);
                      });
}
ORVPW_LUM_ALIAS(Image_VarnishSend);

ORVPW_API int Image_VarnishSendEx(int nType, const int* pBlack, const int* pWhite) {
    // The two area pointers are passed as given to KD_VarnishSendArea.
    return PrintFrame("Image_VarnishSendEx", KD_Format("nType = [%d]", nType),
                      [=](CKDCtrl& ctrl) { return KD_VarnishSendArea(ctrl, nType, pBlack, pWhite); });
}
ORVPW_LUM_ALIAS(Image_VarnishSendEx);

ORVPW_API int ImageFile_Varnish(int nType, const int* pBlack, const int* pWhite, const char* pFilename, int nRibbon,
                                int nOption, unsigned char* pOutData, int* pnOutSize) {
    // Formats a four-int rectangle for the log, or dashes when the pointer is null.
    auto rect = [](const int* r) {
        return r ? KD_Format("%d,%d,%d,%d", r[0], r[1], r[2], r[3]) : std::string("-,-,-,-");
    };
    // count carries the converted size out of the frame, because the export returns that size
    // rather than the frame's status.
    int count = 0;
    KD_FullFrame("ImageFile_Varnish",
                 KD_Format("nType = [%d], pBlack = [%s], pWhite = [%s]", nType, rect(pBlack).c_str(),
                           rect(pWhite).c_str()),
                 "KD_ConvertPrinterBuffer", [&](CKDCtrl& ctrl) {
                     ImageJob job(ctrl);
                     KD_Log1("    pFilename = [%s]", pFilename ? pFilename : "(null)");
                     KD_Log1("   nRibbon = [%Xh], nOption = [%Xh], po, -, -, pnOutSize = [%d]", nRibbon, nOption,
                             pnOutSize ? *pnOutSize : 0);
                     count = KD_ConvertVarnishBuffer(ctrl, nType, pBlack, pWhite, pFilename, nRibbon, nOption, pOutData,
                                                     pnOutSize);
                     // A positive count is success; otherwise the controller's last status is
                     // kept, or ERR_KD_BUFFER when none was set.
                     return count > 0 ? ctrl.SetStatus(ERR_KD_OK) : (ctrl.LastStatus() ? ctrl.LastStatus() : ERR_KD_BUFFER);
                 });
    return count;
}

// ---- Print data for the caller ----

ORVPW_API int ImageFile_Convert(int nRibbon, int nOption, int x, int y, int nPrintWidth, int nPrintHeight,
                                int nMaxWidth, int nMaxHeight, const unsigned char* pPlane, unsigned char* pOutData,
                                int* pnOutSize) {
    return PrintFrame("ImageFile_Convert",
                      KD_Format("nRibbon = [%Xh], nOption = [%Xh], (%d, %d), print (%d, %d), max (%d, %d)", nRibbon,
                                nOption, x, y, nPrintWidth, nPrintHeight, nMaxWidth, nMaxHeight),
                      [=](CKDCtrl& ctrl) {
                          // All three buffers are required; the out size is zeroed when it can be,
                          // so the caller sees no data.
                          if (pnOutSize == nullptr || pOutData == nullptr || pPlane == nullptr) {
                              if (pnOutSize) *pnOutSize = 0;
                              return KD_ParameterError(ctrl);
                          }
                          const int count = KD_ConvertPrinterBufferPC(ctrl, pOutData, pnOutSize, nRibbon, nOption, x, y,
                                                                      nPrintWidth, nPrintHeight, nMaxWidth, nMaxHeight,
                                                                      pPlane);
                          if (count > 0) return ctrl.SetStatus(ERR_KD_OK);
                          // A failed conversion keeps the status it already set, or ERR_KD_BUFFER
                          // when there is none.
                          return ctrl.LastStatus() != 0 ? ctrl.LastStatus() : ctrl.SetStatus(ERR_KD_BUFFER);
                      },
                      "KD_ConvertPrinterBuffer");
}

// ---- Newer printers' print-job steps ----

ORVPW_API int N_SetPrintType(int p1, int p2, int p3) {
    return PrintFrame("N_SetPrintType", KD_Format("p1 = [%d], p2 = [%d], p3 = [%d]", p1, p2, p3), [=](CKDCtrl& ctrl) {
        // The older set takes only p1, as the ribbon.
        if (!ctrl.m_NewKDCL) return KD_SetRibbonOlder(ctrl, p1);
        // p1 and p3 must pass FitsByte and p2 must lie in 0 to 0xFFFF before the newer command is
        // sent.
        if (!orvpw::core::FitsByte(p1) || p2 < 0 || p2 > 0xFFFF || !orvpw::core::FitsByte(p3))
            return KD_ParameterError(ctrl);
        return KDN_SetPrintType(ctrl, p1, p2, p3);
    });
}

ORVPW_API int N_ClearImageBuffer(int p1, int p2) {
    return PrintFrame("N_ClearImageBuffer", KD_Format("p1 = [%Xh], p2 = [%d]", p1, p2), [=](CKDCtrl& ctrl) {
        // On the older set the low seven bits are the clear mask and bit 7 the back side, e.g.
        // 0x83 -> mask 3 on the back.
        if (!ctrl.m_NewKDCL) return KD_ClearPrintBuffers(ctrl, p1 & 0x7F, (p1 & 0x80) != 0);
        if (!orvpw::core::FitsByte(p1) || !orvpw::core::FitsByte(p2)) return KD_ParameterError(ctrl);
        const int status = ctrl.KD_Exchange({.id = KD_Cmd::ClearColour, .timeoutUs = kClearBufferUs, .p1 = p1,
                                             .p2 = p2});
        // The local output buffer is cleared for all panels only after the printer accepted the
        // clear.
        if (status == 0) KD_ClearOuputBuffer(ctrl, KD_PANEL_ALL);
        return status;
    });
}

ORVPW_API int N_SetImageBuffer(int p1, int p2, char p3, char p4, int p5, int p6, const char* pFile) {
    return PrintFrame("N_SetImageBuffer",
                      KD_Format("p1 = [%d], p2 = [%d], p3 = [%c], p4 = [%c], p5 = [%d], p6 = [%Xh], pFile = [%s]", p1,
                                p2, p3, p4, p5, p6, pFile ? pFile : "(null)"),
                      [=](CKDCtrl& ctrl) {
                          CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
                          // The filter comes from p6 and sharpening is fixed at 5; p3 is the
                          // ribbon letter, p4 the rotation, p1 and p2 the position and p5 the gray
                          // level.
                          b.m_bFilter = static_cast<uint8_t>(p6);
                          b.m_iSharpening = 5;
                          return PrintFileImage(ctrl, pFile, p4, p3, 0, p1, p2, p5);
                      });
}

ORVPW_API int N_TransferImageData(int p1, int p2, int p3, int p4, int p5, const char* pFile) {
    return PrintFrame("N_TransferImageData",
                      KD_Format("p1 = [%Xh], p2 = [%d], p3 = [%d], p4 = [%d], p5 = [%d], pFile = [%s]", p1, p2, p3,
                                p4, p5, pFile ? pFile : "(null)"),
                      [=](CKDCtrl& ctrl) {
                          CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
                          const int ribbon = KD_Print().m_PrintSettings.ribbonType;
                          // Side, data type, start line and width go into the shared buffers
                          // before either the buffer path or the file path runs.
                          b.m_PrintSide = SideOf(p1);
                          b.m_Data.dataType = p3;
                          b.m_PrintStart = p4;
                          b.m_Data.printWidth = p5;
                          // Example: with ribbon type 128, p4 = 700 and p5 = 1000 become start 590
                          // and width 400.
                          if (ribbon == 128) {
                              b.m_PrintStart = std::min(p4, kHalfPanelStartMax);
                              b.m_Data.printWidth = kHalfPanelWidth;
                          }
                          // With no file name, or an empty one, the current output buffer is sent
                          // for the panels of p1.
                          if (pFile == nullptr || *pFile == '\0')
                              return KD_TransferOuputBuffer(ctrl, ribbon, 1, PanelsOf(p1), KD_PrintDataHooks());
                          // Range checks apply only on the newer set; the older command head takes
                          // the values as given.
                          if (ctrl.m_NewKDCL && (!orvpw::core::FitsByte(p1) || !orvpw::core::FitsByte(p2) || p3 < 0 ||
                                                 p3 > 0xFFFF || p4 < 0 || p4 > 0xFFFF || p5 < 0 || p5 > 0xFFFF))
                              return KD_ParameterError(ctrl);
                          return TransferFileData(ctrl, p1, p2, p3, p4, p5, pFile);
                      });
}

ORVPW_API int N_PrintPanel(int p1, int p2) {
    return PrintFrame("N_PrintPanel", KD_Format("p1 = [%Xh], p2 = [%d]", p1, p2), [=](CKDCtrl& ctrl) {
        CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
        // Each panel print marks the colour table for reset.
        b.m_Data.colourTableReset = true;
        KD_Log2("PCP tbl_color(%d) drift mode(%d)", b.m_Data.tblColor, b.m_Data.drift);
        if (!ctrl.m_NewKDCL) {
            const int ribbon = KD_Print().m_PrintSettings.ribbonType;
            // A 255 from PanelsOf is narrowed to 127 here, e.g. p1 = 0 prints panels 127.
            const int panels = PanelsOf(p1) & 0x7F;
            int status = KD_TransferOuputBuffer(ctrl, ribbon, 1, panels, KD_PrintDataHooks());
            if (!KD_IsSuccessLike(status)) return status;
            // The older set transfers the buffer and then prints the panels; card position 1 is
            // sent as 32 and every other value unchanged.
            return KD_Print_PanelEx(ctrl, panels, ribbon, SideOf(p1), p2 == 1 ? 32 : p2);
        }
        if (!orvpw::core::FitsByte(p1) || !orvpw::core::FitsByte(p2)) return KD_ParameterError(ctrl);
        // Low bits 0 mean every panel and get the longer timeout; p2 = 64 adds another 40 s.
        int timeoutUs = (p1 & 0x7F) == 0 ? kPrintPanelAllUs : kPrintPanelUs;
        if (p2 == 64) timeoutUs += kPanelsExtraUs;
        // drift and tblColor are the print-data state values, tblColor being the sum
        // KD_MakeCalbData_New builds while the planes are converted.
        return ctrl.KD_Exchange({.id = KD_Cmd::PrintPanels, .timeoutUs = timeoutUs, .p1 = p1, .p2 = p2,
                                 .p3 = b.m_Data.drift, .p4 = b.m_Data.tblColor});
    });
}

ORVPW_API int N_PrintLaminator(int p1) {
    return PrintFrame(
        "N_PrintLaminator", KD_Format("p1 = [%d]", p1),
        KD_NewerOnly("N_PrintLaminator", ERR_KD_COMMAND_ERROR, [=](CKDCtrl& ctrl) {
            // p1 must pass FitsByte; the laminate exchange waits up to 62 s.
            if (!orvpw::core::FitsByte(p1)) return KD_ParameterError(ctrl);
            return ctrl.KD_Exchange({.id = KD_Cmd::Laminate, .timeoutUs = kLaminateUs, .p1 = p1});
        }));
}

ORVPW_API int N_CalibrateDataTransfer(int nColorID, int nSize, const unsigned char* pData) {
    return PrintFrame("N_CalibrateDataTransfer", KD_Format("nColorID = [%Xh], nSize = [%d]", nColorID, nSize),
                      KD_NewerOnly("N_CalibrateDataTransfer", ERR_KD_OK, [=](CKDCtrl& ctrl) {
                          // The colour is only logged: the command carries the caller's bytes alone.
                          if (nSize < 0 || nSize > kMaxTransferBytes || (nSize > 0 && pData == nullptr))
                              return KD_ParameterError(ctrl);
                          // A size of 0 with null data passes the check and sends a command with
                          // no data bytes.
                          return ctrl.KD_Exchange({.id = KD_Cmd::CalibrateData, .timeoutUs = kBufferCommandUs,
                                                   .data = pData, .length = nSize});
                      }));
}

ORVPW_API int N_EndOfPrint(int nPanel, int* pPanelCount, int* pJobNo) {
    return PrintFrame("N_EndOfPrint", KD_Format("nPanel = [%d]", nPanel),
                      KD_NewerOnly("N_EndOfPrint", ERR_KD_OK, [=](CKDCtrl& ctrl) {
                          int count = 0;
                          int job = 0;
                          if (!orvpw::core::FitsByte(nPanel)) return KD_ParameterError(ctrl);
                          // The outputs are written even when the status is a failure, holding 0
                          // unless KDN_EndOfPrint set them.
                          const int status = KDN_EndOfPrint(ctrl, nPanel, &count, &job);
                          if (pPanelCount) *pPanelCount = count;
                          if (pJobNo) *pJobNo = job;
                          return status;
                      }));
}

ORVPW_API int N_CancelPrintJob(int nJobNo) {
    return PrintFrame("N_CancelPrintJob", KD_Format("nJobNo = [%d]", nJobNo),
                      KD_NewerOnly("N_CancelPrintJob", ERR_KD_OK, [=](CKDCtrl& ctrl) {
                          // The job number must pass FitsByte before the cancel is sent.
                          if (!orvpw::core::FitsByte(nJobNo)) return KD_ParameterError(ctrl);
                          return KDN_CancelPrintJob(ctrl, nJobNo);
                      }));
}

ORVPW_API int N_PrintJobStatus(int* pStatus) {
    // The status array is zeroed before the frame, so every exit leaves known values in it.
    if (pStatus) std::fill(pStatus, pStatus + ORVPW_PRINT_JOB_STATUS_COUNT, 0);
    return PrintFrame("N_PrintJobStatus", "", KD_NewerOnly("N_PrintJobStatus", ERR_KD_OK, [=](CKDCtrl& ctrl) {
                          if (pStatus == nullptr) return KD_ParameterError(ctrl);
                          return KDN_PrintJobStatus(ctrl, pStatus);
                      }));
}

ORVPW_API int N_ReprintStartAferError(void) {
    return PrintFrame("N_ReprintStartAferError", "",
                      KD_NewerOnly("N_ReprintStartAferError", ERR_KD_OK, [](CKDCtrl& ctrl) {
                          // Takes no arguments; the reprint command waits with the job-command
                          // timeout.
                          return ctrl.KD_Exchange({.id = KD_Cmd::Reprint, .timeoutUs = kJobCommandUs});
                      }));
}

ORVPW_API int N_PrintDataStatus(int* pStatus) {
    // The status is zeroed before the frame so every exit leaves a known value.
    if (pStatus) *pStatus = 0;
    return PrintFrame(
        "N_PrintDataStatus", "", KD_NewerOnly("N_PrintDataStatus", ERR_KD_OK, [=](CKDCtrl& ctrl) {
            if (pStatus == nullptr) return KD_ParameterError(ctrl);
            orvpw::core::Answer answer;
            const int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::PrintDataStatus, kJobCommandUs);
            if (status != 0) return status;
            // An answer without a data byte is a response-frame error; otherwise the first byte is
            // the status.
            if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
            *pStatus = answer[0];
            KD_Log2("Print Data Status = [%d]", *pStatus);
            return status;
        }));
}

}  // extern "C"
