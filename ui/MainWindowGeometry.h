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

// The parts of the controls panel, each across its width: where they stand
// and how high they are. The peer list spans the listen part's rows.
struct Band {
    int top, height;
};
constexpr Band kListenBand{0, 149};
constexpr Band kUdpBand{149, 34};
constexpr Band kTcpBand{183, 38};
constexpr Band kTelegramBand{221, 58};

}  // namespace ui_layout
