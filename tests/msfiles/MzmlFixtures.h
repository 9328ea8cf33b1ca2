/*
 * Turns short descriptions of spectra into the text of a complete mzML file that tests write to
 * disk and read back. A test fills MzSpec records, each with two Arr arrays, and mzml() writes
 * them in order, calling writeArray and through it encode for the data. While writing, it notes
 * the byte offset of each spectrum and uses these at the end for an index that is right or wrong
 * in a chosen way. The fields are not checked against each other, which is how a test makes a file
 * that contradicts itself.
 */
#pragma once
// Small mzML files built in test code: spectra with a choice of time unit,
// array encodings, parameter groups and index damage.

#include <string>
#include <utility>
#include <vector>

#include "RampFixtures.h"

namespace mzfx {

// One data array. The type and comp fields serve twice: encode follows them to make the bytes, and
// writeArray states them in the file. An accession that encode does not know is still stated, over
// uncompressed 64-bit data.
struct Arr {
    std::vector<double> values;
    std::string type = "MS:1000523";  // 64-bit float
    std::string comp = "MS:1000576";  // no compression
    // Written as it stands, with no packing, compression or base64, so type and comp then only
    // label it.
    std::string text;                 // overrides the encoded values when set
    // The group always states 64-bit and zlib. For a readable array, type must keep its default
    // and comp must be set to MS:1000574.
    bool viaGroup = false;            // precision and compression through a parameter group
};

inline Arr arr(std::vector<double> values) {
    Arr a;
    a.values = std::move(values);
    return a;
}

// One spectrum, by default a readable MS2. Most values are strings so that a test can write
// malformed ones, and an empty rt, unit, charge or activation leaves that item out of the file.
struct MzSpec {
    std::string id = "scan=1";
    int level = 2;
    std::string rt = "60";
    std::string unitAcc = "UO:0000010";
    std::string unitName = "second";
    std::string precMz = "500.25";
    std::string charge = "2";
    std::string activation = "MS:1000133";
    Arr mz = arr({100.5, 200.25, 300.125});
    Arr in = arr({10, 20, 30});
    std::string defaultLength;  // overrides the count when set
    // The group always says level 2, whatever level holds; level still decides whether a precursor
    // is written.
    bool levelViaGroup = false;
};

// None also drops the outer indexedmzML element. The last three keep the index well formed but
// make its contents wrong, so the spectra themselves stay readable.
enum class MzIndex { Right, None, WrongOffsets, WrongListOffset, FewerEntries };

inline std::string encode(const Arr& a) {
    if (!a.text.empty()) return a.text;
    std::string raw = fx::packValues(a.values, a.type == "MS:1000521" ? 32 : 64, false);
    if (a.comp == "MS:1000574") raw = fx::zlibCompress(raw);
    return fx::base64(raw);
}

inline void writeArray(std::string& out, const Arr& a, const char* kind) {
    // The length is stated as 0 whatever follows, so the extent of the data can be learnt only
    // from the closing tag.
    out += "     <binaryDataArray encodedLength=\"0\">\n";
    if (a.viaGroup) {
        out += "      <referenceableParamGroupRef ref=\"zlib64\"/>\n";
    } else {
        out += "      <cvParam cvRef=\"MS\" accession=\"" + a.type + "\" value=\"\"/>\n";
        out += "      <cvParam cvRef=\"MS\" accession=\"" + a.comp + "\" value=\"\"/>\n";
    }
    out += std::string("      <cvParam cvRef=\"MS\" accession=\"") + kind + "\" value=\"\"/>\n";
    out += "      <binary>" + encode(a) + "</binary>\n";
    out += "     </binaryDataArray>\n";
}

inline std::string mzml(const std::vector<MzSpec>& spectra, MzIndex index = MzIndex::Right) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    bool indexed = index != MzIndex::None;
    if (indexed) out += "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n";
    out += "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n";
    out += " <referenceableParamGroupList count=\"2\">\n";
    out += "  <referenceableParamGroup id=\"ms2\">\n";
    out += "   <cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"2\"/>\n";
    out += "  </referenceableParamGroup>\n";
    out += "  <referenceableParamGroup id=\"zlib64\">\n";
    out += "   <cvParam cvRef=\"MS\" accession=\"MS:1000523\" value=\"\"/>\n";
    out += "   <cvParam cvRef=\"MS\" accession=\"MS:1000574\" value=\"\"/>\n";
    out += "  </referenceableParamGroup>\n";
    out += " </referenceableParamGroupList>\n";
    out += " <run id=\"r\">\n";
    out += "  <spectrumList count=\"" + std::to_string(spectra.size()) + "\">\n";
    std::vector<std::pair<std::string, size_t>> offsets;
    for (size_t i = 0; i < spectra.size(); ++i) {
        const MzSpec& s = spectra[i];
        // Taken before the element is added. The 3 skips its indentation, so the offset falls on
        // the '<': with 900 bytes written so far it is 903.
        offsets.emplace_back(s.id, out.size() + 3);
        // Counts the m/z values only. Replacement text or intensities of another length need
        // defaultLength to match.
        std::string count =
            s.defaultLength.empty() ? std::to_string(s.mz.values.size()) : s.defaultLength;
        out += "   <spectrum index=\"" + std::to_string(i) + "\" id=\"" + s.id +
               "\" defaultArrayLength=\"" + count + "\">\n";
        if (s.levelViaGroup)
            out += "    <referenceableParamGroupRef ref=\"ms2\"/>\n";
        else
            out += "    <cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"" +
                   std::to_string(s.level) + "\"/>\n";
        out += "    <scanList count=\"1\">\n     <scan>\n";
        if (!s.rt.empty()) {
            out +=
                "      <cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" "
                "value=\"" +
                s.rt + "\"";
            if (!s.unitAcc.empty()) out += " unitCvRef=\"UO\" unitAccession=\"" + s.unitAcc + "\"";
            if (!s.unitName.empty()) out += " unitName=\"" + s.unitName + "\"";
            out += "/>\n";
        }
        out += "     </scan>\n    </scanList>\n";
        if (s.level > 1) {
            out += "    <precursorList count=\"1\">\n     <precursor>\n";
            // The 1.5 differs from precMz on purpose of contrast: a reader that took the precursor
            // from the isolation window would not get 500.25.
            out +=
                "      <isolationWindow><cvParam cvRef=\"MS\" accession=\"MS:1000827\" "
                "value=\"1.5\"/></isolationWindow>\n";
            out += "      <selectedIonList count=\"1\"><selectedIon>\n";
            out += "       <cvParam cvRef=\"MS\" accession=\"MS:1000744\" value=\"" + s.precMz +
                   "\"/>\n";
            if (!s.charge.empty())
                out += "       <cvParam cvRef=\"MS\" accession=\"MS:1000041\" value=\"" + s.charge +
                       "\"/>\n";
            out += "      </selectedIon></selectedIonList>\n";
            out += "      <activation>\n";
            // A term that is no activation method comes first, so the method cannot be taken from
            // the first entry here.
            out += "       <cvParam cvRef=\"MS\" accession=\"MS:1000045\" value=\"35\"/>\n";
            if (!s.activation.empty())
                out += "       <cvParam cvRef=\"MS\" accession=\"" + s.activation +
                       "\" value=\"\"/>\n";
            out += "      </activation>\n     </precursor>\n    </precursorList>\n";
        }
        out += "    <binaryDataArrayList count=\"2\">\n";
        writeArray(out, s.mz, "MS:1000514");
        writeArray(out, s.in, "MS:1000515");
        out += "    </binaryDataArrayList>\n   </spectrum>\n";
    }
    out += "  </spectrumList>\n";
    out +=
        "  <chromatogramList count=\"1\">\n   <chromatogram index=\"0\" id=\"TIC\" "
        "defaultArrayLength=\"0\"/>\n";
    out += "  </chromatogramList>\n </run>\n</mzML>\n";
    if (indexed) {
        // The 1 skips the space in front of the indexList tag, so the value falls on its '<'.
        size_t listAt = out.size() + 1;
        out += " <indexList count=\"2\">\n  <index name=\"spectrum\">\n";
        // Leaves out the last spectrum, so four give three entries. The test for empty keeps 0 - 1
        // from wrapping round to a huge count.
        size_t listed = index == MzIndex::FewerEntries && !offsets.empty() ? offsets.size() - 1
                                                                           : offsets.size();
        for (size_t i = 0; i < listed; ++i) {
            // Seven bytes on lies inside the word "spectrum" of the opening tag, so no element
            // starts there.
            size_t at = offsets[i].second + (index == MzIndex::WrongOffsets ? 7 : 0);
            out += "   <offset idRef=\"" + offsets[i].first + "\">" + std::to_string(at) +
                   "</offset>\n";
        }
        // The chromatogram entry is a fixed 1 in each indexed file, so Right speaks for the
        // spectrum entries and the list offset alone.
        out +=
            "  </index>\n  <index name=\"chromatogram\"><offset idRef=\"TIC\">1</offset></index>\n";
        out += " </indexList>\n";
        size_t stated = index == MzIndex::WrongListOffset ? listAt + 100000 : listAt;
        out +=
            " <indexListOffset>" + std::to_string(stated) + "</indexListOffset>\n</indexedmzML>\n";
    }
    return out;
}

}  // namespace mzfx
