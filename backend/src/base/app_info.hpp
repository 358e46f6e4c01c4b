#pragma once
// Identity of the application and the description of its one window.
#include <string_view>

namespace velmora::app_info {

inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr int kVersionMajor = 0;
inline constexpr int kVersionMinor = 1;
inline constexpr int kVersionMicro = 0;
inline constexpr std::string_view kApplicationId = "com.velmora.viewer";
// The version record's company; also the name the application gives a WebDriver session.
inline constexpr std::string_view kCompany = "velmora";

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Velmora";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 800;

inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kStartUrl = "app://localhost/";
// The Origin the engine gives our page's requests.
inline constexpr std::string_view kPageOrigin = "app://localhost";

// Exit status when the window or the web engine cannot be created.
inline constexpr int kFatalExitStatus = 101;

}  // namespace velmora::app_info
