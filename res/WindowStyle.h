#pragma once

#include <cstdint>

// Style bits of the dialog template, with the values the template was written in. Each control
// class reads the bits of its own family; the same value may mean different things per class.
namespace res::style {

// Window styles, shared by every class.
inline constexpr std::uint32_t kPopup = 0x80000000u;
inline constexpr std::uint32_t kChild = 0x40000000u;
inline constexpr std::uint32_t kVisible = 0x10000000u;
inline constexpr std::uint32_t kCaption = 0x00C00000u;
inline constexpr std::uint32_t kBorder = 0x00800000u;
inline constexpr std::uint32_t kVScroll = 0x00200000u;
inline constexpr std::uint32_t kSysMenu = 0x00080000u;
inline constexpr std::uint32_t kGroup = 0x00020000u;
inline constexpr std::uint32_t kTabStop = 0x00010000u;

// Dialog styles.
inline constexpr std::uint32_t kDsModalFrame = 0x0080u;
inline constexpr std::uint32_t kDs3dLook = 0x0004u;
inline constexpr std::uint32_t kDsCenter = 0x0800u;

// Extended styles.
inline constexpr std::uint32_t kExTransparent = 0x00000020u;
inline constexpr std::uint32_t kExAppWindow = 0x00040000u;

// Static.
inline constexpr std::uint32_t kSsLeft = 0x0000u;
inline constexpr std::uint32_t kSsCenter = 0x0001u;
inline constexpr std::uint32_t kSsBitmap = 0x000Eu;
inline constexpr std::uint32_t kSsTypeMask = 0x001Fu;

// Edit.
inline constexpr std::uint32_t kEsLeft = 0x0000u;
inline constexpr std::uint32_t kEsAutoHScroll = 0x0080u;

// Button.
inline constexpr std::uint32_t kBsPushButton = 0x0000u;
inline constexpr std::uint32_t kBsDefPushButton = 0x0001u;
inline constexpr std::uint32_t kBsGroupBox = 0x0007u;
inline constexpr std::uint32_t kBsTypeMask = 0x000Fu;

// Combo box.
inline constexpr std::uint32_t kCbsDropDownList = 0x0003u;
inline constexpr std::uint32_t kCbsSort = 0x0100u;

// List view.
inline constexpr std::uint32_t kLvsReport = 0x0001u;
inline constexpr std::uint32_t kLvsAutoArrange = 0x0100u;

}  // namespace res::style
