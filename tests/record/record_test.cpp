// The run record apart from the check and the store: its table of fields,
// its JSON, the times and texts it is written in.
#include <gtest/gtest.h>

#include <string>

#include "record/run_fields.h"

namespace {

// Each field's kind and schema version as its declaration in the store has
// it: a text declared TEXT, a whole number INTEGER or BIGINT; a field of the
// first schema without a default, one added later with the default that the
// runs before it take. The store counts one field, a whole number read back.
TEST(run_fields, kinds_and_versions_agree_with_the_declarations)
{
    int counted = 0;
    for (const auto &field : run_fields) {
        SCOPED_TRACE(field.column);
        const std::string declared = field.sql_type;
        EXPECT_EQ(declared.rfind("TEXT", 0) == 0, field.kind == field_kind::text);
        if (field.kind == field_kind::whole_number) {
            EXPECT_TRUE(declared.rfind("INTEGER", 0) == 0 || declared.rfind("BIGINT", 0) == 0);
        }
        EXPECT_GE(field.since_schema, 1);
        EXPECT_EQ(declared.find(" DEFAULT ") != std::string::npos, field.since_schema > 1);
        if (field.counted) {
            ++counted;
            EXPECT_EQ(field.kind, field_kind::whole_number);
            EXPECT_NE(field.read, nullptr);
        }
    }
    EXPECT_EQ(counted, 1);
}

} // namespace
