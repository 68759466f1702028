// Runs the RTF fuzz entry point without libFuzzer: every file of the seed folders, then a fixed number
// of seeded random mutations of them. Same seed, same inputs.
// Usage: rtf_fuzz_driver [--runs=N] [--seed=S] <folder>...
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// Declared with C linkage so the call binds to the fuzz entry point linked into this driver; its
// return value is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Fragments that mutate splices into inputs: braces, control words with and without numeric
// parameters, escapes, an oversized number and raw high bytes, so mutations reach the parser's
// edge cases rather than only random bytes.
const char* const kTokens[] = {
    "{",
    "}",
    "\\par ",
    "\\b ",
    "\\b0 ",
    "\\i ",
    "\\ul ",
    "\\ulnone ",
    "\\fs",
    "\\fs48 ",
    "\\'e9",
    "\\'",
    "\\u",
    "\\u-",
    "\\uc2 ",
    "\\uc0 ",
    "\\*",
    "\\bin",
    "\\bin3 ",
    "\\plain ",
    "\\line ",
    "\\tab ",
    "\\~",
    "\\\\",
    "\\{",
    "\\}",
    "\\rtf1 ",
    "{\\fonttbl{\\f0 Arial;}}",
    "{\\pict ",
    "{\\*\\generator x;}",
    "9999999999999",
    "-",
    "?",
    "\r\n",
    "\x80",
    "\xFF",
    "\\u55357?\\u56832?",
    "\\u-1?",
    "\\u65532?",
    "\\'00",
};

void run(const QByteArray& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()),
                           static_cast<size_t>(input.size()));
}

QByteArray mutate(const std::vector<QByteArray>& seeds, std::mt19937_64& random)
{
    // pick(n) gives a value in [0, n), or 0 when n is zero so the modulo never divides by zero;
    // pick(6) gives 0 to 5.
    const auto pick = [&random](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
    QByteArray data = seeds[pick(seeds.size())];
    // Each mutated input gets 1 to 6 edits.
    const size_t steps = 1 + pick(6);
    for (size_t s = 0; s < steps; ++s) {
        // at may equal data.size(), so an insert can append at the end; the overwrite case clamps
        // it to the last byte instead.
        const qsizetype at = static_cast<qsizetype>(pick(static_cast<size_t>(data.size()) + 1));
        switch (pick(6)) {
        case 0:
            if (!data.isEmpty())
                data[std::min(at, data.size() - 1)] = static_cast<char>(random());
            break;
        case 1:
            // Removes up to 31 bytes at at; QByteArray clamps a length that runs past the end.
            data.remove(at, static_cast<qsizetype>(pick(32)));
            break;
        case 2: {
            const qsizetype from = static_cast<qsizetype>(pick(static_cast<size_t>(data.size()) + 1));
            // Copies up to 127 bytes from elsewhere in the same input; mid returns fewer or none
            // near the end.
            data.insert(at, data.mid(from, static_cast<qsizetype>(pick(128))));
            break;
        }
        // Two of the six outcomes insert a token, so token insertion is twice as likely as any
        // other edit.
        case 3:
        case 4:
            data.insert(at, kTokens[pick(std::size(kTokens))]);
            break;
        // Truncating at at == size leaves the data unchanged.
        default:
            data.truncate(at);
            break;
        }
    }
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    // A fixed default seed makes runs without --seed repeat the same inputs.
    long runs = 1000;
    unsigned long long seed = 19870101;
    std::vector<QByteArray> seeds;
    for (int i = 1; i < argc; ++i) {
        // An unparsable or negative value makes runs 0 or less, so only the seed files run.
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::strtol(argv[i] + 7, nullptr, 10);
        } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
            seed = std::strtoull(argv[i] + 7, nullptr, 10);
        } else {
            // Every other argument is a folder whose files are read in name order, which keeps the
            // seed order, and so the mutations, the same on each run; unreadable files are
            // skipped.
            const QDir folder(QString::fromLocal8Bit(argv[i]));
            for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
                QFile file(folder.filePath(name));
                if (file.open(QIODevice::ReadOnly))
                    seeds.push_back(file.readAll());
            }
        }
    }
    // Exits with 2 here because mutate indexes seeds and needs at least one.
    if (seeds.empty()) {
        std::fprintf(stderr, "rtf_fuzz_driver: no seed files\n");
        return 2;
    }
    for (const QByteArray& input : seeds)
        run(input);
    std::mt19937_64 random(seed);
    for (long i = 0; i < runs; ++i)
        run(mutate(seeds, random));
    // Reaching this line means no input crashed the process.
    std::printf("rtf_fuzz_driver: %zu seeds and %ld mutations (seed %llu) ran without a fault\n",
                seeds.size(), runs, seed);
    return 0;
}
