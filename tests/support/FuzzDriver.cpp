// Runs a fuzz entry point without libFuzzer: every file of the seed folders, then a fixed number of
// seeded random mutations of them, some of which insert the tokens of a libFuzzer dictionary. Same seed,
// same inputs. Linked with one target's LLVMFuzzerTestOneInput (see orvana_fuzz_target).
// Usage: <target>_fuzz_driver [--runs=N] [--seed=S] [--dict=FILE] <folder>...
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// Defined by the one fuzz target linked into this driver; each seed and each mutation goes through
// it exactly once, so an input that faults ends the whole run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Tokens every markup input meets; a dictionary adds the target's own.
const char* const kCommonTokens[] = {"/", "\"", "<", ">", "\xFF\xFE", "\x80", "&amp;", "../"};

// The entries of a libFuzzer dictionary: one quoted text per line, optionally after "name=", with
// \\, \" and \xNN escapes; '#' starts a comment line.
std::vector<QByteArray> readDictionary(const QString& path)
{
    std::vector<QByteArray> tokens;
    QFile file(path);
    // A dictionary that cannot be opened adds no tokens and stops nothing.
    if (!file.open(QIODevice::ReadOnly))
        return tokens;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype open = line.indexOf('"');
        // Skips comment lines, lines without a quote, lines not ending in one, and a line whose
        // only quote is its last byte. For kw="ab", open is 3 and the size is 7, so the body is
        // the two bytes ab.
        if (line.startsWith('#') || open < 0 || !line.endsWith('"') || line.size() - open < 2)
            continue;
        const QByteArray body = line.mid(open + 1, line.size() - open - 2);
        QByteArray token;
        for (qsizetype i = 0; i < body.size(); ++i) {
            if (body[i] == '\\' && i + 1 < body.size()) {
                // A \xNN escape takes four bytes: i += 3 plus the loop's ++i. Fewer than two
                // digits left falls to the plain escape, which keeps the x. A lone backslash at
                // the end is kept as it is.
                if (body[i + 1] == 'x' && i + 3 < body.size()) {
                    token.append(static_cast<char>(body.mid(i + 2, 2).toInt(nullptr, 16)));
                    i += 3;
                } else {
                    token.append(body[++i]);
                }
            } else {
                token.append(body[i]);
            }
        }
        tokens.push_back(token);
    }
    return tokens;
}

// Filled in main before any mutation: first the eight common tokens, then the dictionary's. It is
// never empty, so case 4 always has a token to insert.
std::vector<QByteArray> g_tokens;

void run(const QByteArray& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()),
                           static_cast<size_t>(input.size()));
}

QByteArray mutate(const std::vector<QByteArray>& seeds, std::mt19937_64& random)
{
    // Gives 0 for n == 0, so callers need no guard. That covers an empty input (at becomes 0) and
    // an empty seed in the splice.
    const auto pick = [&random](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
    QByteArray data = seeds[pick(seeds.size())];
    const size_t steps = 1 + pick(4);
    for (size_t s = 0; s < steps; ++s) {
        // Ranges over 0..size, so an insertion may land after the last byte; case 0 clamps this to
        // the last byte.
        const qsizetype at = static_cast<qsizetype>(pick(static_cast<size_t>(data.size()) + 1));
        switch (pick(7)) {
        case 0:
            if (!data.isEmpty())
                data[std::min(at, data.size() - 1)] = static_cast<char>(random());
            break;
        case 1:
            data.insert(at, static_cast<char>(random()));
            break;
        case 2:
            data.remove(at, static_cast<qsizetype>(pick(64)));
            break;
        case 3: {
            const qsizetype from = static_cast<qsizetype>(pick(static_cast<size_t>(data.size()) + 1));
            // Duplicates up to 255 bytes of the input into itself; mid stops at the end, so a copy
            // taken near the end is shorter.
            data.insert(at, data.mid(from, static_cast<qsizetype>(pick(256))));
            break;
        }
        case 4:
            data.insert(at, g_tokens[pick(g_tokens.size())]);
            break;
        case 5: {
            const QByteArray& other = seeds[pick(seeds.size())];
            // Splices: the current input up to at, then the tail of a random seed from a random
            // point.
            data = data.left(at) +
                   other.mid(static_cast<qsizetype>(pick(static_cast<size_t>(other.size()) + 1)));
            break;
        }
        default:
            // Pick value 6 cuts the input at at; at == size leaves it whole.
            data.truncate(at);
            break;
        }
    }
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    long runs = 1000;
    // A fixed default seed, so a run without --seed repeats its inputs exactly.
    unsigned long long seed = 20100501;
    std::vector<QByteArray> seeds;
    for (const char* token : kCommonTokens)
        g_tokens.emplace_back(token);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::strtol(argv[i] + 7, nullptr, 10);
        } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
            seed = std::strtoull(argv[i] + 7, nullptr, 10);
        } else if (std::strncmp(argv[i], "--dict=", 7) == 0) {
            for (QByteArray& token : readDictionary(QString::fromLocal8Bit(argv[i] + 7)))
                g_tokens.push_back(std::move(token));
        } else {
            const QDir folder(QString::fromLocal8Bit(argv[i]));
            // Files are taken in name order and subfolders are skipped. A fixed order keeps the
            // same seed mapping to the same mutations.
            for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
                QFile file(folder.filePath(name));
                if (file.open(QIODevice::ReadOnly))
                    seeds.push_back(file.readAll());
            }
        }
    }
    // mutate needs at least one seed to pick from.
    if (seeds.empty()) {
        std::fprintf(stderr, "fuzz driver: no seed files\n");
        return 2;
    }
    for (const QByteArray& input : seeds)
        run(input);
    std::mt19937_64 random(seed);
    for (long i = 0; i < runs; ++i)
        run(mutate(seeds, random));
    // Reached only when no input ended the process.
    std::printf("fuzz driver: %zu seeds and %ld mutations (seed %llu) ran without a fault\n", seeds.size(),
                runs, seed);
    return 0;
}
