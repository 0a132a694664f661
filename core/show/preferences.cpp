/*
 * Copies stored settings into a show's fields or into a ShowFormat, falling back to the defaults
 * declared with the keys. Apart from the filter, numbers are taken as they stand, so code that
 * divides by the frame rate has to guard itself. ReadShowPreferences fills a whole show, the two
 * format functions yield just aspect, frame rate and filter, and StoreShowPrepSettings goes the
 * other way for border colour and pre-blur.
 */
#include "core/show/preferences.h"

#include "core/settings/settings.h"
#include "core/util/text.h"

namespace tavisk {

int DefaultTimeScale(int32_t frameRate) {
  return WholeFps(frameRate);
}

int DefaultPicJump(int32_t frameRate) {
  return 3 * WholeFps(frameRate);
}

void ReadShowPreferences(Show& show) {
  show.easeType = GetIntSetting(kSettingEaseType, kDefaultEaseType);
  // The JPEG codec is linked into the program, so the probe always succeeds.
  show.jpegAvailable = true;
  show.aspectMode = GetIntSetting(kSettingAspectMode, kDefaultAspectMode);
  // The setting holds the aspect times 10000, so 7500 gives 0.75; ShowFormatFromSettings uses the
  // same expression, which keeps both results identical.
  show.aspect = float(double(show.aspectMode) * double(0.0001f));
  show.fieldSwap = GetIntSetting(kSettingFieldSwap, kDefaultFieldSwap) != 0;
  show.multiProcess = GetIntSetting(kSettingMultiProcess, kDefaultMultiProcess) != 0;
  show.draftRender = GetIntSetting(kSettingDraftRender, kDefaultDraftRender) != 0;
  show.flopTopField = GetIntSetting(kSettingFlopTopField, kDefaultFlopTopField) != 0;
  show.frameRate = GetIntSetting(kSettingFrameRate, kDefaultFrameRate);
  show.blurFrames = GetIntSetting(kSettingBlurFrames, kDefaultBlurFrames);
  show.renderFilter = ShowFilterFromSettings();
  char folder[kSettingTextCapacity];
  GetTextSetting(kSettingAltImageFolder, kDefaultAltImageFolder, folder, sizeof folder);
  // Just the path is replaced; the two numbers set by CreateShow stay.
  CopyToFixed(show.altImageFolder.path, folder);
  show.preBlur = GetIntSetting(kSettingPreBlur, kDefaultPreBlur);
  show.borderColor = GetIntSetting(kSettingMatteColor, kDefaultMatteColor);
  show.videoColors = GetIntSetting(kSettingVideoColors, kDefaultVideoColors) != 0;
  show.showPicError = GetIntSetting(kSettingShowPicError, kDefaultShowPicError) != 0;
  show.multiProcOffset = GetIntSetting(kSettingMultiProcOffset, kDefaultMultiProcOffset);
  show.autoAddKey = GetIntSetting(kSettingAutoAddKey, kDefaultAutoAddKey) != 0;
  show.ignoreAlpha = GetIntSetting(kSettingIgnoreAlpha, kDefaultIgnoreAlpha) != 0;
}

int32_t ShowFilterFromSettings() {
  // Until someone picks a filter (the setting is stored only then), each
  // kind of movie keeps its own.
  switch (GetIntSetting(kSettingRenderFilter, -1)) {
    case 0:
      return 0;
    case 1:
      return 1;
    // An absent setting reads as -1 and lands here, as does a stored number other than 0 or 1.
    default:
      return kShowFilterByKind;
  }
}

ShowFormat ShowFormatFromSettings() {
  ShowFormat format;
  format.aspect =
      float(double(GetIntSetting(kSettingAspectMode, kDefaultAspectMode)) * double(0.0001f));
  format.frameRate = GetIntSetting(kSettingFrameRate, kDefaultFrameRate);
  format.renderFilter = ShowFilterFromSettings();
  return format;
}

ShowFormat NewShowFormat() {
  ShowFormat format = ShowFormatFromSettings();
  // Asking with -1 tells an absent setting from a stored 7500, which the usual default would hide,
  // so a chosen 4:3 is kept.
  if (GetIntSetting(kSettingAspectMode, -1) == -1) format.aspect = kDefaultShowAspect;
  return format;
}

void StoreShowPrepSettings(const Show& show) {
  SetIntSetting(kSettingMatteColor, show.borderColor);
  SetIntSetting(kSettingPreBlur, show.preBlur);
}

}  // namespace tavisk
