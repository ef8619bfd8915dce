// The station's SHA-256 against the standard's examples and, at the lengths
// where the padding spills into another block, digests from Python's hashlib.
#include "station/sha256.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

using station::Sha256;

namespace {

std::string digestOf(const std::string& message)
{
    Sha256 hash;
    hash.add(message.data(), message.size());
    return hash.hexDigest();
}

TEST(Sha256, KnownDigests)
{
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the block's 64 bytes and the 56 that leave room for the length.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digestOf(c.message), c.digest) << c.message.size() << " bytes";
    }
}

// Every byte value, added in pieces of every size from 1 to 130, and read from
// a stream: the same digest as all at once.
TEST(Sha256, PiecesAndStreamsGiveTheWholeMessagesDigest)
{
    std::string message;
    for (int round = 0; round < 3; ++round) {
        for (int byte = 0; byte < 256; ++byte) {
            message += static_cast<char>(byte);
        }
    }
    const std::string whole = "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363";
    EXPECT_EQ(digestOf(message), whole);
    for (std::size_t piece = 1; piece <= 130; ++piece) {
        Sha256 hash;
        for (std::size_t at = 0; at < message.size(); at += piece) {
            hash.add(message.data() + at, std::min(piece, message.size() - at));
        }
        EXPECT_EQ(hash.hexDigest(), whole) << "pieces of " << piece;
    }
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::fwrite(message.data(), 1, message.size(), stream);
    std::rewind(stream);
    EXPECT_EQ(station::sha256OfStream(stream), whole);
    std::fclose(stream);
}

}  // namespace
