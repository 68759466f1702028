// Runs the RIFF fuzz entry point without libFuzzer: built-in seeds (RIFF WAVE headers of the kinds the
// program meets), then a fixed number of seeded random mutations of them. Same seed, same inputs.
// Usage: riff_fuzz_driver [--runs=N] [--seed=S]
#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

QByteArray u32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray chunk(const char* id, const QByteArray& body)
{
    QByteArray out = QByteArray(id, 4) + u32(quint32(body.size())) + body;
    if (body.size() & 1)
        out += '\0';
    return out;
}

QByteArray wave(const QByteArray& chunks)
{
    return QByteArray("RIFF", 4) + u32(quint32(4 + chunks.size())) + QByteArray("WAVE", 4) + chunks;
}

std::vector<QByteArray> seeds()
{
    const QByteArray pcm = QByteArray::fromHex("01000200443b000010b10200040010000000");
    const QByteArray adpcm = QByteArray::fromHex("11000100225600007c2b000000020400020001f9");
    return {
        wave(chunk("fmt ", pcm.left(16)) + chunk("data", QByteArray(64, '\x10'))),
        wave(chunk("fmt ", pcm) + chunk("LIST", QByteArray("INFOISFT\x05\0\0\0Lavf\0\0", 17)) +
             chunk("data", QByteArray(33, '\x7f'))),
        wave(chunk("fmt ", adpcm) + chunk("fact", u32(1017)) + chunk("data", QByteArray(512, '\x33'))),
        wave(chunk("JUNK", QByteArray(28, '\0')) + chunk("fmt ", pcm)),
        QByteArray("RIFF\xff\xff\xff\xffWAVEfmt \xff\xff\xff\xff", 20),
        QByteArray("ID3\x04\0\0\0\0\0\0", 10),
    };
}

const char* const kTokens[] = {
    "RIFF",     "WAVE",       "fmt ",      "data", "fact", "LIST", "\xff\xff\xff\xff",
    "\0\0\0\0", "\x01\0\0\0", "\x12\0\0\0"};

QByteArray mutate(const std::vector<QByteArray>& pool, std::mt19937_64& random)
{
    const auto pick = [&random](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
    QByteArray data = pool[pick(pool.size())];
    const size_t steps = 1 + pick(4);
    for (size_t s = 0; s < steps; ++s) {
        const qsizetype at = static_cast<qsizetype>(pick(static_cast<size_t>(data.size()) + 1));
        switch (pick(6)) {
        case 0:
            if (!data.isEmpty())
                data[std::min(at, data.size() - 1)] = static_cast<char>(random());
            break;
        case 1:
            data.insert(at, static_cast<char>(random()));
            break;
        case 2:
            data.remove(at, static_cast<qsizetype>(pick(16)));
            break;
        case 3:
            data.insert(at, QByteArray(kTokens[pick(std::size(kTokens))], 4));
            break;
        case 4: {
            // A size field anywhere: small, odd, or pointing far beyond the input.
            const quint32 sizes[] = {0, 1, 3, 16, 18, 0x7FFFFFFF, 0xFFFFFFFF, quint32(random())};
            data.insert(at, u32(sizes[pick(std::size(sizes))]));
            break;
        }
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
    long runs = 1000;
    unsigned long long seed = 19910822;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::strtol(argv[i] + 7, nullptr, 10);
        else if (std::strncmp(argv[i], "--seed=", 7) == 0)
            seed = std::strtoull(argv[i] + 7, nullptr, 10);
    }
    const std::vector<QByteArray> pool = seeds();
    for (const QByteArray& input : pool)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    std::mt19937_64 random(seed);
    for (long i = 0; i < runs; ++i) {
        const QByteArray input = mutate(pool, random);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    }
    std::printf("riff_fuzz_driver: %zu seeds and %ld mutations (seed %llu) ran without a fault\n",
                pool.size(), runs, seed);
    return 0;
}
