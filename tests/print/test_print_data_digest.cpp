// Whole print data pinned byte for byte: each case converts every panel of a side made from
// one fixed synthetic picture and compares the SHA-256 of all the bytes it produced (command
// buffers, early sends, command counts and statuses) with the digest the code gave when the
// case was written. The plane corrections are also pinned on their own, in both layouts.
// A changed digest means the printer would receive different data: speed work on these
// paths must leave every digest as it is.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "print/print_data_fixture.h"
#include "print/print_state.h"
#include "print/tone.h"

namespace {

using namespace orvpw::test::print_data;
using Bytes = std::vector<uint8_t>;

class Digest {
public:
    Digest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    void Add(const uint8_t* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
    void Add(const Bytes& bytes) { Add(bytes.data(), bytes.size()); }
    void Add(int value) {
        const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        Add(b, 4);
    }
    std::string Hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx_.get(), md, &size);
        std::string hex;
        char two[3];
        for (unsigned int i = 0; i < size; ++i) {
            std::snprintf(two, sizeof two, "%02x", md[i]);
            hex += two;
        }
        return hex;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// A picture plane with what the corrections react to: smooth ramps (integer only, so the
// plane is the same on every machine), light areas where the run counters decay, long dark
// runs that reach the correction limits, thin bright lines between dark ones, random runs
// and a band of full ink.
Plane SyntheticPlane(int panel) {
    Plane plane;
    for (int l = 0; l < plane.lines; ++l)
        for (int d = 0; d < plane.dots; ++d) {
            int v = ((l * 7 + d * 3 + panel * 40) % 512);
            v = v < 256 ? v : 511 - v;
            if (l < 120) v /= 5;                                       // light: decay
            if (l >= 400 && l < 520) v = 180 + ((d + panel) % 5);      // long near-equal runs
            if (l >= 600 && l < 640) v = (l % 4 == 1) ? 253 : 90;      // bright lines among mid ink
            if (d >= 300 && d < 340) v = 255;                          // full band
            if (l >= 1013) v = 0;                                      // past the card
            plane.at(l, d) = static_cast<uint8_t>(v);
        }
    Plane noise;
    noise.Random(17u + static_cast<uint32_t>(panel), 700, 900);
    for (int l = 700; l < 900; ++l)
        for (int d = 0; d < 200; ++d) plane.at(l, d) = noise.at(l, d);
    return plane;
}

// Black-extraction copy: full black where the picture holds a block of it.
Bytes SyntheticBlack(const Plane& plane) {
    Bytes black(plane.bytes.size(), 0);
    for (int l = 200; l < 900; ++l)
        for (int d = 250; d < 420; ++d) black[static_cast<size_t>(l) * plane.dots + d] = (l + d) % 3 ? 255 : 128;
    return black;
}

class PrintDataDigestTest : public DataMakerTest {
protected:
    // Converts panels `panels` of a side and digests everything that came out.
    std::string Side(const std::vector<int>& panels, int extraOption, bool withBlack) {
        Digest digest;
        for (int panel : panels) {
            const Plane plane = SyntheticPlane(panel);
            const Bytes black = SyntheticBlack(plane);
            const Conversion c =
                Convert(panel, plane, 0, 1013, kPrintCommandBufferSize, extraOption, 0, withBlack ? &black : nullptr);
            EXPECT_EQ(c.status, 0) << "panel " << panel;
            digest.Add(c.count);
            digest.Add(c.status);
            digest.Add(c.size);
            digest.Add(c.out.data(), static_cast<size_t>(c.size));
            for (const Bytes& sent : c.sent) {
                digest.Add(static_cast<int>(sent.size()));
                digest.Add(sent);
            }
        }
        return digest.Hex();
    }
};

TEST_F(PrintDataDigestTest, SidesKeepTheirExactBytes) {
    struct Case {
        const char* name;
        bool newSet;
        int firmware;
        int dataType;
        int correction;       // active correction of the colour panels
        int ribbonMaker;
        int extraOption;
        bool withBlack;
        std::vector<int> panels;
        const char* digest;
    } cases[] = {
        {"newer YMCKO, add algorithm, black copy", true, 300, 0, 0x1000, 0, 0, true, {0, 1, 2, 3, 4},
         "360fedc5d6970fa83a209fc6726ad859910f1c0b4e44f9290e98bd4a4d7b32cf"},
        {"newer YMC, add algorithm, no black copy, other ribbon maker", true, 300, 0, 0x1000, 1, 0, false, {0, 1, 2},
         "54d8fb924abe206f9854725a6f8b05ef15340bf8b0e802c55cd28c6a22740396"},
        {"newer half panels, add algorithm", true, 300, 0, 0x1000, 0, KD_OPTION_COLOR_HALF, true, {0, 1, 2, 4},
         "a17a1b0c6b863bbd2ee9703e59e5f953725f86ce09606807fe3d67643462bb2f"},
        {"newer raw data, YMC and mono", true, 300, 1, 0x1000, 0, 0, true, {0, 1, 2, 5},
         "db5fd696d89e15bf2039503e3564cb673c47799eca49cda1d330736ce4011c8c"},
        {"newer bit-sliced data, YMC and overlay", true, 300, 2, 0x1000, 0, 0, true, {0, 1, 2, 4},
         "654890bdb5dfb0de6a7b1490ef56a672648062e149c59e1114a961fbbb0ff538"},
        {"later newer printer (turned plane), YMCKO and mono", true, 410, 0, 0x1000, 0, 0, true, {0, 1, 2, 3, 4, 5},
         "3d5ad2d39d4a10c093687bf46c43e9fdf593f3bb9d4559556fe50d24eaf4f04b"},
        {"newer YMCKO, history without the add algorithm", true, 300, 0, 0, 0, 0, true, {0, 1, 2, 3, 4},
         "a9e13670094d72c6587e12253472ac2394c379e89a054658480be523e8f9b64a"},
        {"older GN YMCKO and mono", false, 136, 0, 0x1000, 0, 0, true, {0, 1, 2, 3, 4, 5},
         "eb33874757c374805b75e15edb8202fd3b3a90723b5ea7202acbe19aab49e5d7"},
        {"older compressed colour", false, 105, 0, 0, 0, 0, true, {0, 1, 2, 3, 4},
         "d7c6852c097c249ddf48bed30ffcc272d60ad26da6d2697e992d9b1598642cac"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KD_ResetPrint();
        Printer(k.newSet, k.firmware);
        KD_Print().m_RibbonMaker = k.ribbonMaker;
        KD_Print().m_PrintBuffers.m_Data.dataType = k.dataType;
        KD_Print().m_PrintBuffers.m_Tone.correction = k.correction;
        KD_Print().m_PrintBuffers.m_ActiveCorrection = k.correction;
        EXPECT_EQ(Side(k.panels, k.extraOption, k.withBlack), k.digest);
    }
}

TEST(PlaneCorrectionDigestTest, CorrectionsKeepTheirExactBytes) {
    // Print-line layout (W dots a line) and the data-maker layout (transposed for the call).
    struct Case {
        const char* name;
        int which;  // 0 ncolor, 1 black balance, 2 both, 3 ncolor turned, 4 black turned
        int colorIndex;
        int ribbonMaker;
        bool withBlack;
        const char* digest;
    } cases[] = {
        {"ncolor Y", 0, 0, 0, false, "f799b4720051f48b1cd39aad83c41d9fda4c61860c612493f780f7019a3b451a"},
        {"ncolor C", 0, 2, 0, false, "75bdfe976554a7250c5e463305ff1b863a8f69b66abf78256e8485670999c34a"},
        {"balance M with black", 1, 1, 0, true, "114333101f33cf4f7897d7f3f8d7aa534fe39443f04adb707e39a4e95c19dcd2"},
        {"balance C without black, ribbon maker 1", 1, 2, 1, false,
         "f7134c64b9e17ced3c7ad291361037ebf8f0fff1252811a6ff0c093b9e6ef986"},
        {"both Y with black", 2, 0, 0, true, "a36857a2827df64f39d89ff1560f61705bf29ae27db18e4632956c00f2d28dfc"},
        {"both C without black, ribbon maker 1", 2, 2, 1, false,
         "88c1a4fcb1d922d6ee0644161dd59117b1a34d34b3aad3b9b899cad792893deb"},
        {"ncolor M turned", 3, 1, 0, false, "e5ea8232c46f90720c5a70b70922200c8dc813d9b043a8eba9fdf31cb0cd3d6d"},
        {"balance Y turned with black", 4, 0, 0, true, "c8689cd7af81c221b6e479a733946fbb1741ec33120511263e69fa8490cf0a1b"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Plane plane = SyntheticPlane(k.colorIndex);
        const Bytes black = SyntheticBlack(plane);
        const uint8_t* blackData = k.withBlack ? black.data() : nullptr;
        const int W = plane.dots;
        const int H = plane.lines;
        switch (k.which) {
            case 0: KD_ToneCorrection_ncolor_Lines(plane.bytes.data(), W, H, k.colorIndex); break;
            case 1: KD_ToneCorrection_Black_Lines(plane.bytes.data(), blackData, W, H, k.colorIndex, k.ribbonMaker); break;
            case 2:
                KD_ToneCorrection_ncolor_Black_Lines(plane.bytes.data(), blackData, W, H, k.colorIndex, k.ribbonMaker);
                break;
            // Turned: H rows of W dots are taken as the plane of `wid` W, `hgt` H.
            case 3: KD_ToneCorrection_ncolor(plane.bytes.data(), W, H, k.colorIndex, 0, 0); break;
            default: KD_ToneCorrection_Black(plane.bytes.data(), blackData, W, H, k.colorIndex, k.ribbonMaker, 0, 0);
        }
        Digest digest;
        digest.Add(plane.bytes);
        EXPECT_EQ(digest.Hex(), k.digest);
    }
}

}  // namespace

namespace {

// Planes taller than 65535 lines keep their counters in full ints: the lines they share
// with a shorter plane of the same dots come out the same (a line depends only on the
// lines up to the next one).
TEST(PlaneCorrectionDigestTest, VeryTallPlanesCorrectAsShortOnes) {
    const int W = 40;
    const int tall = 70000;
    const int shortLines = 3000;
    Plane source(W, tall);
    source.Random(5u, 0, tall);
    for (int l = 0; l < tall; l += 97) source.Fill(l, l + 40, 0, W, 200);  // long dark runs
    for (int colour = 0; colour < 3; ++colour) {
        SCOPED_TRACE(colour);
        std::vector<uint8_t> whole = source.bytes;
        std::vector<uint8_t> part(source.bytes.begin(), source.bytes.begin() + static_cast<ptrdiff_t>(W) * shortLines);
        KD_ToneCorrection_ncolor_Lines(whole.data(), W, tall, colour);
        KD_ToneCorrection_ncolor_Lines(part.data(), W, shortLines, colour);
        const size_t shared = static_cast<size_t>(W) * (shortLines - 1);
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + static_cast<ptrdiff_t>(shared), whole.begin()));
    }
}

}  // namespace
