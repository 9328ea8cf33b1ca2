// Damaged featureXML files read through the store: every cut and every
// changed byte either reads as a feature map or fails with one line naming
// the file and an offset within it, and a failure keeps no peptide.

#include <cstdio>
#include <string>

#include "Messages.h"
#include "cPersistPep.h"
#include "robust_support.h"

using robust::Scratch;

namespace {

const std::string kFixture =
    std::string(TARVEX_SOURCE_DIR) + "/tests/cli/inputs/features.featureXML";

struct Read {
    bool ok;
    size_t kept;
    std::string out;
};

// What the store says on standard output is taken by a sink; standard error
// (the warning, and failure lines said there too) goes to a file for the
// whole test, whose caller holds the capture.
Read readFeatures(const Scratch& sc, const std::string& content) {
    const std::string f = sc.path("in.featureXML");
    robust::writeBytes(f, content);
    cPersistPep store;
    Read r{};
    {
        MessageSink lines;
        r.ok = store.readFeatureXML(f.c_str(), "");
        r.out = lines.take();
    }
    r.kept = static_cast<size_t>(store.size()) + store.rejected.size();
    return r;
}

// The offset a failure line names, or -1 when the line is not one.
long long failureOffset(const std::string& out, const std::string& file) {
    const std::string head = "Cannot read " + file + ": ";
    const size_t at = out.rfind(" at byte ");
    if (out.rfind(head, 0) != 0 || at == std::string::npos || out.back() != '\n' ||
        out.find('\n') != out.size() - 1)
        return -1;
    return std::atoll(out.c_str() + at + 9);
}

}  // namespace

// Cut at every byte: only a cut after the root's end tag reads (with the six
// charged features); every other fails with one line, at most at the cut.
TEST(FeatureXmlBadInput, TruncatedAtEveryByte) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const std::string whole = robust::readBytes(kFixture);
    ASSERT_FALSE(whole.empty());
    const size_t complete = whole.rfind("</featureMap>") + 13;
    robust::StdoutCapture err(sc.path("stderr.txt"), STDERR_FILENO);
    for (size_t len = 0; len <= whole.size(); ++len) {
        const Read r = readFeatures(sc, whole.substr(0, len));
        const std::string where = "cut at " + std::to_string(len);
        if (len >= complete) {
            EXPECT_TRUE(r.ok) << where << ": " << r.out;
            EXPECT_EQ(r.kept, 6u) << where;
            continue;
        }
        EXPECT_FALSE(r.ok) << where;
        EXPECT_EQ(r.kept, 0u) << where;
        const long long at = failureOffset(r.out, sc.path("in.featureXML"));
        EXPECT_GE(at, 0) << where << ": " << r.out;
        EXPECT_LE(at, static_cast<long long>(len)) << where;
    }
}

// Every byte changed in turn (to a letter, a digit, '<' or a NUL): the map
// reads, with no more than its six charged features, or the failure is one
// line within the file.
TEST(FeatureXmlBadInput, EveryByteChanged) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const std::string whole = robust::readBytes(kFixture);
    ASSERT_FALSE(whole.empty());
    robust::StdoutCapture err(sc.path("stderr.txt"), STDERR_FILENO);
    const char kinds[] = {'x', '7', '<', '\0'};
    for (size_t i = 0; i < whole.size(); ++i) {
        // One change a byte, the kinds in turn, the next one where it is the byte.
        char c = kinds[i % 4];
        if (whole[i] == c) c = kinds[(i + 1) % 4];
        std::string bad = whole;
        bad[i] = c;
        const Read r = readFeatures(sc, bad);
        const std::string where = "byte " + std::to_string(i) + " changed";
        if (r.ok) {
            EXPECT_LE(r.kept, 7u) << where;
            continue;
        }
        EXPECT_EQ(r.kept, 0u) << where;
        const long long at = failureOffset(r.out, sc.path("in.featureXML"));
        EXPECT_GE(at, 0) << where << ": " << r.out;
        EXPECT_LE(at, static_cast<long long>(bad.size())) << where;
    }
}
