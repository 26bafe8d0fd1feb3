// The window's designed geometry in logical pixels.
#pragma once

// Shared by the window's construction and its layout on resize.
namespace ui_layout {

constexpr int kClientWidth = 735;
constexpr int kClientHeight = 658;
constexpr int kHeadingHeight = 112;
constexpr int kMainHeight = 312;
constexpr int kPanelBevel = 1;
constexpr int kButtonLeft = 583;
constexpr int kMessageWidth = 437;
constexpr int kLogoLeft = 386;

}  // namespace ui_layout
