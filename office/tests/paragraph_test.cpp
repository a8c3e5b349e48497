#include <gtest/gtest.h>

#include "core/Paragraph/ParagraphRules.hpp"

using namespace Quvex::Office::Core;

namespace {

// Each row of a table is what its name reads as (a name given twice would read as its first
// row only), and each element a writer makes reads back in the role it was made for.
void ExpectTableReadsBack(const ParagraphRules& rules, std::initializer_list<TextRole> written) {
    for (const auto& [name, role] : rules.Roles)
        if (!name.empty()) {
            EXPECT_EQ(rules.RoleOf(rules.Namespace, name), role) << name;
        }
    for (const ForeignRole& f : rules.Foreign)
        if (!f.LocalName.empty()) {
            EXPECT_EQ(rules.RoleOf(f.Namespace, f.LocalName), f.Role) << f.LocalName;
        }
    for (TextRole role : written) {
        std::string_view name = rules.NameOf(role);
        ASSERT_FALSE(name.empty()) << static_cast<int>(role);
        EXPECT_EQ(rules.RoleOf(rules.Namespace, name), role) << name;
    }
}

}  // namespace

TEST(ParagraphRules, EveryRowAndEveryWrittenElementReadsBackInItsRole) {
    ExpectTableReadsBack(kDocxRules, {TextRole::Text, TextRole::Run, TextRole::Break, TextRole::Tab,
                                      TextRole::NoBreakHyphen, TextRole::SoftHyphen});
    ExpectTableReadsBack(kPptxRules, {TextRole::Text, TextRole::Run, TextRole::Break});
    // A line feed is written as a break, which may keep a page's type; a carriage return never.
    EXPECT_EQ(kDocxRules.NameOf(TextRole::Break), "br");
}
