/*
 * Draws random peptide sequences that end in lysine or arginine and come close to a target mass,
 * and works out masses, formula text and b and y fragment m/z values. One set of residue tables,
 * built on first use, serves both the drawing and the fragments, while sequenceMass goes through a
 * composition instead. The caller's Rng is the only source of chance here, so the order of calls
 * decides which sequences come out.
 */
#include "SimPeptides.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

constexpr double kProton = 1.00727649;
// Lysine and arginine inside a tryptic peptide: missed cleavages only.
constexpr double kInnerCleavageSites = 0.08;

// The order of the letters is the residue index: kPercent, the tables and the two constants below
// must change with it.
constexpr char kCodes[] = "ARNDCQEGHILKMFPSTWYV";
constexpr size_t kLysine = 11;
constexpr size_t kArginine = 1;
// Percent of each residue in the proteins of the UniProt knowledge base.
constexpr double kPercent[20] = {8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
                                 9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87};

struct Tables {
    std::array<double, 20> mass{};
    std::array<double, 20> innerCumulative{};  // of the interior weights, last 1
    double water = 0;
    Tables() {
        double total = 0;
        for (int i = 0; i < 20; ++i) {
            deconv::Composition c;
            deconv::residueComposition(kCodes[i], c);
            mass[static_cast<size_t>(i)] = deconv::monoisotopicMass(c);
            total += inner(i);
        }
        double run = 0;
        for (int i = 0; i < 20; ++i) {
            run += inner(i);
            innerCumulative[static_cast<size_t>(i)] = run / total;
        }
        innerCumulative[19] = 1.0;
        water = deconv::monoisotopicMass(deconv::kWater);
    }
    // Interior lysine weighs 5.84 * 0.08 = 0.47 here, but the closing residue is drawn from the
    // full percentages.
    static double inner(int i) {
        return kCodes[i] == 'K' || kCodes[i] == 'R' ? kPercent[i] * kInnerCleavageSites
                                                    : kPercent[i];
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// The sequence of buildSequence; its mass.
double drawSequence(Rng& rng, double targetMass, std::string& seq) {
    const Tables& t = tables();
    seq.clear();
    double mass = t.water;
    const double lightestEnd = t.mass[kLysine];
    // Stops once a closing lysine would reach the target, so the finished mass is never below it;
    // a very small target gives a single residue.
    while (mass + lightestEnd < targetMass) {
        const double u = rng.uniform();
        // Takes the first residue whose cumulative share exceeds u: A ends near 0.092 and R near
        // 0.097, so 0.095 gives R.
        size_t i = 0;
        while (i < 19 && t.innerCumulative[i] <= u) ++i;
        seq.push_back(kCodes[i]);
        mass += t.mass[i];
    }
    const size_t end = rng.uniform() * (kPercent[kLysine] + kPercent[kArginine]) < kPercent[kLysine]
                           ? kLysine
                           : kArginine;
    seq.push_back(kCodes[end]);
    return mass + t.mass[end];
}

}  // namespace

void buildSequence(Rng& rng, double targetMass, std::string& seq) {
    drawSequence(rng, targetMass, seq);
}

// Every try is drawn, even after an exact hit, and a tie keeps the earlier one. With tries at 0 or
// below, seq stays as it was.
void nearSequence(Rng& rng, double targetMass, int tries, std::string& seq) {
    std::string trial;
    double best = -1;
    for (int i = 0; i < tries; ++i) {
        const double d = std::fabs(drawSequence(rng, targetMass, trial) - targetMass);
        if (best < 0 || d < best) {
            best = d;
            seq = trial;
        }
    }
}

double sequenceMass(std::string_view seq) {
    deconv::Composition c;
    if (!deconv::peptideComposition(seq, c)) return 0;
    return deconv::monoisotopicMass(c);
}

std::string formulaOf(const deconv::Composition& c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "C%dH%dN%dO%dS%d", c.c, c.h, c.n, c.o, c.s);
    return buf;
}

void fragmentIons(std::string_view seq, int maxCharge, std::vector<FragmentIon>& out) {
    out.clear();
    const Tables& t = tables();
    const size_t n = seq.size();
    if (n < 2) return;
    std::vector<double> prefix(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const char* at = std::char_traits<char>::find(kCodes, 20, seq[i]);
        if (at == nullptr) {
            out.clear();
            return;
        }
        prefix[i + 1] = prefix[i] + t.mass[static_cast<size_t>(at - kCodes)];
    }
    for (size_t len = 1; len < n; ++len) {
        const double b = prefix[len];
        // The last len residues plus water: for 5 residues and len 2, prefix[5] - prefix[3] +
        // water.
        const double y = prefix[n] - prefix[n - len] + t.water;
        for (int z = 1; z <= maxCharge; ++z) {
            out.push_back({(b + z * kProton) / z, false, static_cast<int>(len), z});
            out.push_back({(y + z * kProton) / z, true, static_cast<int>(len), z});
        }
    }
}

}  // namespace sim
