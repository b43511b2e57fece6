// Framing of a client's byte stream: the same commands come out wherever the
// reads happen to split it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/CommandReader.h"

namespace {

// Feeds the chunks and describes each event: "C:<command>" or "T:<seq>".
std::vector<std::string> frame(CommandReader &reader, const std::vector<std::string> &chunks) {
    std::vector<std::string> events;
    for (const auto &chunk : chunks) {
        size_t off = 0;
        while (off < chunk.size()) {
            size_t used = 0;
            const auto result = reader.take(chunk.data() + off, chunk.size() - off, &used);
            if (used == 0) return {"no progress"};
            off += used;
            if (result == CommandReader::Complete)
                events.push_back("C:" + std::string(reader.command(), reader.length()));
            else if (result == CommandReader::TooLong)
                events.push_back("T:" + std::to_string(reader.tooLongSeq()));
        }
    }
    return events;
}

TEST(CommandReaderTest, SameCommandsWhereverTheStreamIsSplit) {
    const std::string z(1, '\0');
    const std::string stream = "1 a" + z + z + "2 b \"c" + z + "-42 " + std::string(5000, 'x') + z +
                               std::string(4200, '0') + "7" + z + "x" + std::string(4096, 'y') + z +
                               std::string(4096, 'k') + z + "3 d" + z;
    const std::vector<std::string> want = {
        "C:1 a", "C:", "C:2 b \"c", "T:-42", "T:7", "T:0", "C:" + std::string(4096, 'k'), "C:3 d"};
    // Every cut among the short commands, then cuts spread over the long ones;
    // the byte-by-byte feed below covers every boundary at once.
    for (size_t cut = 0; cut <= stream.size(); cut += cut < 40 ? 1 : 61) {
        CommandReader reader;
        EXPECT_EQ(frame(reader, {stream.substr(0, cut), stream.substr(cut)}), want) << cut;
    }
    CommandReader bytewise;
    std::vector<std::string> bytes;
    for (char ch : stream) bytes.emplace_back(1, ch);
    EXPECT_EQ(frame(bytewise, bytes), want);

    // A partial command is held until its NUL arrives.
    CommandReader reader;
    EXPECT_TRUE(frame(reader, {"5 par"}).empty());
    EXPECT_TRUE(reader.partial());
    EXPECT_EQ(frame(reader, {"tial" + z}), std::vector<std::string>{"C:5 partial"});
    EXPECT_FALSE(reader.partial());
}

}  // namespace
