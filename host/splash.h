// The splash screen shown while the image loads.
#pragma once

namespace jexlet {

void ShowSplashScreen();
// Waits until the splash has been shown for its minimum time, then removes it.
void HideSplashScreen();
bool splashShown();

}  // namespace jexlet
