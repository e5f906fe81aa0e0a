// An argument shown back in a message keeps everything but its passwords.
#include <gtest/gtest.h>

#include <string>

#include "link/shown_argument.h"

namespace orla {
namespace {

TEST(WithoutPasswords, HidesEachFormOfPasswordAndNothingElse) {
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"postgresql://station:secret@db/orla", "postgresql://station:***@db/orla"},
        {"--record=postgres://station:s3:cr@t@db.line1:5433/orla?sslmode=require",
         "--record=postgres://station:***@db.line1:5433/orla?sslmode=require"},
        {"postgresql://station@db/orla?password=secret&sslmode=require",
         "postgresql://station@db/orla?password=***"},
        {"host=db user=station password=secret dbname=orla",
         "host=db user=station password=*** dbname=orla"},
        {"host=db password = 'se cr\\'et' dbname=orla", "host=db password = *** dbname=orla"},
        {"sslpassword=secret PASSWORD=secret", "sslpassword=*** PASSWORD=***"},
        {"password=", "password="},
        {"postgresql://station@db/orla", "postgresql://station@db/orla"},
        {"postgresql://db:5432/orla", "postgresql://db:5432/orla"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"A0:B1:C2:D3:E4:F5", "A0:B1:C2:D3:E4:F5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutPasswords(c.given), c.shown) << c.given;
    }
}

}  // namespace
}  // namespace orla
