// The card queue's filter input: PPD defaults and job options (outside text), and the
// PNG and JPEG readers. Input: PPD text, a 0 byte, option text, a 0 byte, picture bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "tools/cups/card_image.h"
#include "tools/cups/job_options.h"
#include "tools/cups/utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const size_t second = first == std::string::npos ? std::string::npos : input.find('\0', first + 1);
    const std::string ppd = input.substr(0, first);
    const std::string options = first == std::string::npos ? "" : input.substr(first + 1, second - first - 1);
    const std::string picture = second == std::string::npos ? "" : input.substr(second + 1);

    orvpw::cups::OptionMap map;
    std::istringstream words(options);
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        map[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
    }
    const orvpw::cups::CardJob job =
        orvpw::cups::ReadCardJob(orvpw::cups::PpdDefaults(ppd), map, static_cast<int>(size % 2000) - 500);
    const orvpw::driver::JobRecord record = orvpw::cups::MakeRecord(job, static_cast<int>(size), options);
    (void)record;
    (void)orvpw::cups::ToUtf16(options);

    if (!picture.empty()) {
        orvpw::cups::RgbImage image;
        std::string error;
        for (int kind = 0; kind < 2; ++kind) {
            std::FILE* file = fmemopen(const_cast<char*>(picture.data()), picture.size(), "rb");
            if (file == nullptr) return 0;
            const bool ok = kind == 0 ? orvpw::cups::ReadPng(file, image, error)
                                      : orvpw::cups::ReadJpeg(file, image, error);
            std::fclose(file);
            // Keep the fitting cheap: only small pictures are placed on the card.
            if (ok && image.width <= 64 && image.height <= 64) {
                orvpw::cups::RgbImage card = orvpw::cups::FitToCard(image);
                orvpw::cups::RgbImage black;
                orvpw::cups::SplitBlack(card, black);
            }
        }
    }
    return 0;
}
