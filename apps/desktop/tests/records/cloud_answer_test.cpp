// The bounds of every cloud reading: the size of the text, and the nesting of what is read into a
// record, while a member the record does not declare is skipped at any depth.

#include <gtest/gtest.h>

#include <string>

#include "cloud/records/answer.hpp"
#include "cloud/records/session_list.hpp"
#include "cloud/records/tracks.hpp"
#include "cloud_cases.hpp"

namespace corvale_desktop::cloud {
namespace {

using testing::outcome;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CloudAnswer, SizeAndNestingAreBounded) {
  // Up to the bound the text is read (here: only white space, so nothing is there to read).
  EXPECT_EQ(outcome<TrashState>(std::string(kMaxAnswerBytes, ' ')),
            "EOF while parsing a value at line 1 column 67108864");
  const std::string oversized = std::string(kMaxAnswerBytes, ' ') + "{\"purge_enabled\":true}";
  EXPECT_EQ(outcome<TrashState>(oversized), "the answer is larger than 67108864 bytes");
  EXPECT_EQ(testing::bytes_outcome<TrashState>(oversized), "the answer is larger than 67108864 bytes");

  // A member the record declares counts its levels: 127 levels in all are read, 128 are refused.
  const std::string overrides_126 = R"({"track":{},"overrides":)" + nested_arrays(126) + "}";
  EXPECT_NE(outcome<TrackInfoEnvelope>(overrides_126).find(R"("overrides":[[[)"), std::string::npos);
  EXPECT_EQ(outcome<TrackInfoEnvelope>(R"({"track":{},"overrides":)" + nested_arrays(127) + "}"),
            "recursion limit exceeded at line 1 column 151");

  // A member it does not declare is skipped whatever its depth, without recursion.
  EXPECT_EQ(outcome<TrashState>(R"({"deep":)" + nested_arrays(200'000) + R"(,"purge_enabled":true})"),
            R"({"purge_enabled":true})");
  EXPECT_EQ(outcome<TrashState>(R"({"deep":)" + std::string(200'000, '{')),
            "key must be a string at line 1 column 10");
}

}  // namespace
}  // namespace corvale_desktop::cloud
