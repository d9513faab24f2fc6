#pragma once

// What the app object needs of its main frame (the window's root page): the views implement it
// over QML; tests record it.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace Rivulo {

class NavigationFrame;

// The navigation parameter of an activation: none, a URI, or a list of files.
using NavigationParameter = std::variant<std::monostate, std::string, std::vector<std::filesystem::path>>;

class IMainFrame {
public:
    virtual ~IMainFrame() = default;

    // Navigates the inner frame to the main page with the parameter (none: the app's launch
    // arguments), sets the minimum window size, shows the window and activates it.
    virtual void Navigate(const NavigationParameter& parameter) = 0;
    // Whether the inner frame shows a page.
    virtual bool HasContent() const = 0;
    // Brings the window to the front.
    virtual void Activate() = 0;
    // The inner frame that hosts the pages; null when there is none (a recorded frame).
    virtual NavigationFrame* FrameWindow() const { return nullptr; }
};

}  // namespace Rivulo
