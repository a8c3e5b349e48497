#pragma once

#include <string_view>

namespace Quvex::Office::Core {

// Namespaces the unit rules match on.
struct OfficeNamespaces {
    static constexpr std::string_view W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    static constexpr std::string_view A = "http://schemas.openxmlformats.org/drawingml/2006/main";
    static constexpr std::string_view MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
    static constexpr std::string_view M = "http://schemas.openxmlformats.org/officeDocument/2006/math";
    static constexpr std::string_view WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
    // Word's symbols beyond a font's own (an emoji), given in an mc:Choice.
    static constexpr std::string_view W16SE = "http://schemas.microsoft.com/office/word/2015/wordml/symex";
    // Word 2010's additions: the check box control.
    static constexpr std::string_view W14 = "http://schemas.microsoft.com/office/word/2010/wordml";
};

// The two namespaces most rewrites spell, by the short names a file brings in with `using`.
namespace Ns {
inline constexpr std::string_view W = OfficeNamespaces::W;
inline constexpr std::string_view A = OfficeNamespaces::A;
}  // namespace Ns

}  // namespace Quvex::Office::Core
