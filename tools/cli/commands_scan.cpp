// orvpw scan: the card scanner's front and rear into picture files. The scanner is its own
// device: on a real printer the FTDI scanner port ("CARD SCANNER A"), or with --device
// usbscan:N the scanner on a printer's USB scanner interface; with --sim the simulated
// scanner beside the simulated printer, on the next loopback network, which sees the card
// the printer last printed.
#include <cstdio>
#include <cstring>
#include <string>

#include "orvpw.h"
#include "sim/orvpw_sim.h"
#include "tools/cli/cli.h"

namespace orvpw::cli {
namespace {

constexpr uint16_t kScannerPort = 9200;
constexpr int kUsbScannerPort = 64;  // the USB scanner interface
constexpr int kFtdiScannerPort = 4;
constexpr int kMaxUsbScanners = 10;
constexpr const char* kUsbScannerWord = "usbscan";

// The picture format by the file's extension (raw bytes for ".raw"); 0 when unknown.
int FormatOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "bmp") return 1;
    if (ext == "jpg" || ext == "jpeg") return 3;
    if (ext == "png") return 4;
    if (ext == "tif" || ext == "tiff") return 6;
    if (ext == "raw") return 8;
    return 0;
}

// The scanner's loopback address beside the simulated printer's: the third byte moved on.
std::string ScannerAddress(const std::string& printerAddress) {
    unsigned a = 127, b = 0, c = 0, d = 1;
    std::sscanf(printerAddress.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string((c + 1) % 256) + "." +
           std::to_string(d);
}

int SideOf(const Arguments& args) {
    const std::string side = args.Get("--side");
    if (side == "front") return 0;
    if (side == "rear") return 1;
    if (side == "both") return 2;
    if (args.Has("--rear") && !args.Has("--front")) return 1;
    if (args.Has("--front") && !args.Has("--rear")) return 0;
    return 2;
}

std::string ScanProblem(const Arguments& args) {
    for (const char* option : {"--front", "--rear"}) {
        if (args.Has(option) && FormatOf(args.Get(option)) == 0)
            return std::string(option) + " must name a .png, .jpg, .bmp, .tif or .raw file";
    }
    if (args.Has("--front") && args.Has("--rear") && FormatOf(args.Get("--front")) != FormatOf(args.Get("--rear")))
        return "--front and --rear must be files of the same kind";
    if (FormatOf(args.Get("--rear")) == 8 || (FormatOf(args.Get("--front")) == 8 && args.Has("--rear")))
        return "raw scans are one file: give --front F.raw alone";
    return {};
}

// Opens scanner `number` on the USB scanner interfaces: the scanners are listed, and the
// open's name (USBSCAN02) picks one.
bool OpenUsbScanner(Context& context, int number, Result& result) {
    context.Progress("Opening USB scanner " + std::to_string(number) + "...");
    SetConnectPort(kUsbScannerPort);
    uint32_t count = 0;
    GetConnectedDevices(kUsbScannerPort, &count);
    if (count == 0) {
        result.reason = "no card scanner found on a USB scanner interface";
        return false;
    }
    if (static_cast<uint32_t>(number) > count) {
        result.reason = "there is no USB scanner " + std::to_string(number) + " (" + std::to_string(count) +
                        " found)";
        return false;
    }
    char name[16];
    std::snprintf(name, sizeof name, "USBSCAN%02d", number);
    if (OpenDevice(name, 0) != 0) {
        result.reason = std::string("the USB scanner ") + name + " did not open";
        return false;
    }
    return true;
}

}  // namespace

int UsbScannerNumber(const std::string& device) {
    const std::string word = kUsbScannerWord;
    if (device == word) return 1;
    if (device.rfind(word + ":", 0) != 0) return 0;
    const std::string digits = device.substr(word.size() + 1);
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int number = std::stoi(digits);
    return number >= 1 && number <= kMaxUsbScanners ? number : -1;
}

namespace {

int RunScan(Context& context, const Arguments& args, Result& result) {
    const int side = SideOf(args);
    const std::string front = args.Get("--front", "scan-front.png");
    const std::string rear = args.Get("--rear", "scan-rear.png");
    ORVPW_SCAN_INFO info{};
    info.scan_side = side;
    info.data_type2 = static_cast<int>(args.Number("--bits", 24));
    info.data_type = info.data_type2 == 1 ? 1 : 8;
    info.resolution = static_cast<int>(args.Number("--resolution", 300));
    info.brightness = 4;
    info.threshold = 128;
    // The whole glass (2048 x 1332 dots at 600 dpi): a card fed a little askew or off its
    // place is still seen whole, then cut out.
    info.scan_width = 434;
    info.scan_height = 282;
    info.ImageFormat = FormatOf(side == 1 ? rear : front);
    std::snprintf(info.FrontFile, sizeof info.FrontFile, "%s", front.c_str());
    std::snprintf(info.Rear_File, sizeof info.Rear_File, "%s", rear.c_str());

    CloseDevice(0);  // a printer opened by an earlier command
    if (const int usbScanner = UsbScannerNumber(context.device); usbScanner > 0) {
        if (!OpenUsbScanner(context, usbScanner, result)) return -1;
    } else if (context.simulated) {
        const std::string address = ScannerAddress(context.simAddress);
        if (!context.simPrinter->StartScanner(address, kScannerPort)) {
            result.reason = "cannot start the simulated scanner: " + context.simPrinter->LastError();
            return -1;
        }
        context.Progress("Opening the simulated scanner at " + address + "...");
        std::string name = address;
        if (OpenDevice(name.data(), 0) != 0) {
            result.reason = "the simulated scanner did not answer at " + address;
            return -1;
        }
    } else {
        context.Progress("Opening the card scanner...");
        SetConnectPort(kFtdiScannerPort);
        char description[] = "CARD SCANNER A";
        SetDescription(description);
    }
    SetKdclType(0);  // the scanner speaks the older command set
    context.Progress(std::string("Scanning the ") + (side == 0 ? "front" : side == 1 ? "rear" : "front and rear") +
                     " at " + std::to_string(info.resolution) + " dpi, " + std::to_string(info.data_type2) +
                     " bits per pixel...");
    const int status = ScanStartEx(&info);
    if (status != 0) {
        result.reason = "the scan did not complete";
        return status;
    }
    context.Progress("Read " + std::to_string(info.nRawSize) + " raw bytes; saved the card.");
    if (side != 1) result.Add("front", front);
    if (side != 0 && info.ImageFormat != 8) result.Add("rear", rear);
    result.Add("width", info.image_width);
    result.Add("height", info.image_height);
    result.Add("raw_bytes", info.nRawSize);
    return 0;
}

}  // namespace

std::vector<Command> ScanCommands() {
    Command scan;
    scan.words = {"scan"};
    scan.help = "scan the card's front and/or rear into picture files (png, jpg, bmp, tif, or raw bytes)";
    scan.needsPrinter = false;
    scan.run = RunScan;
    scan.check = ScanProblem;
    scan.options = {
        Option{"--front", "FILE", "the front's picture (default scan-front.png)"}.Checked(NewFile()),
        Option{"--rear", "FILE", "the rear's picture (default scan-rear.png)"}.Checked(NewFile()),
        Option{"--side", "front|rear|both", "sides to scan (default: those given a file, else both)"}.Checked(
            OneOf({"front", "rear", "both"})),
        Option{"--resolution", "DPI", "100, 200, 300 (default), 400 or 600"}.Checked(
            OneOf({"100", "200", "300", "400", "600"})),
        Option{"--bits", "1|8|24", "bits per pixel (default 24)"}.Checked(OneOf({"1", "8", "24"})),
    };
    return {scan};
}

}  // namespace orvpw::cli
