#pragma once

#include <cstddef>
#include <cstdint>

#include "core/show/show.h"

namespace tavisk {

// Every key of the settings store, with its default, in one place. Integer
// values are stored as decimal text; text values are read into buffers of
// kSettingTextCapacity characters. Keys marked "file only" have no control in
// the program: they keep their defaults unless the settings file says else.

inline constexpr size_t kSettingTextCapacity = 256;

// Show and rendering preferences, read by ReadShowPreferences in this order.
inline constexpr char kSettingEaseType[] = "EaseType";
inline constexpr int kDefaultEaseType = 0;
// Accepted in a settings file but never read: every picture takes the
// rotating resampler.
inline constexpr char kSettingAlwaysUseRotation[] = "AlwaysUseRotation";
inline constexpr int kDefaultAlwaysUseRotation = 0;
inline constexpr char kSettingAspectMode[] = "AspectMode";  // aspect x 10000
inline constexpr int kDefaultAspectMode = 7500;
inline constexpr char kSettingFieldSwap[] = "FieldSwap";  // file only
inline constexpr int kDefaultFieldSwap = 0;
inline constexpr char kSettingMultiProcess[] = "MultiProcess";  // file only
inline constexpr int kDefaultMultiProcess = 0;
inline constexpr char kSettingDraftRender[] = "DraftRender";  // file only
inline constexpr int kDefaultDraftRender = 0;
inline constexpr char kSettingFlopTopField[] = "FlopTopField";  // file only
inline constexpr int kDefaultFlopTopField = 0;
inline constexpr char kSettingFrameRate[] = "FrameRate";  // fps x 100; file only
inline constexpr int kDefaultFrameRate = 2997;
inline constexpr char kSettingRenderFilter[] = "RenderFilter";  // 0 standard, 1 High quality
// The show filter the settings give: 0, 1, or kShowFilterByKind while the
// "RenderFilter" setting is not stored.
int32_t ShowFilterFromSettings();
inline constexpr char kSettingBlurFrames[] = "BlurFrames";  // file only
inline constexpr int kDefaultBlurFrames = 0;
inline constexpr char kSettingAltImageFolder[] = "AltImageFolder";  // text; file only
inline constexpr char kDefaultAltImageFolder[] = "";
inline constexpr char kSettingPreBlur[] = "PreBlur";
inline constexpr int kDefaultPreBlur = 0;
inline constexpr char kSettingMatteColor[] = "MatteColor";  // border colour 0x00BBGGRR
inline constexpr int kDefaultMatteColor = 0;
inline constexpr char kSettingVideoColors[] = "VideoColors";
inline constexpr int kDefaultVideoColors = 1;
inline constexpr char kSettingShowPicError[] = "ShowPicError";  // file only
inline constexpr int kDefaultShowPicError = 1;
inline constexpr char kSettingMultiProcOffset[] = "MultiProcOffset";  // file only
inline constexpr int kDefaultMultiProcOffset = 0;
inline constexpr char kSettingAutoAddKey[] = "AutoAddKey";
inline constexpr int kDefaultAutoAddKey = 1;
inline constexpr char kSettingIgnoreAlpha[] = "IgnoreAlpha";
inline constexpr int kDefaultIgnoreAlpha = 1;

// Views and windows.
inline constexpr char kSettingShowCameraPath[] = "ShowCameraPath";
inline constexpr int kDefaultShowCameraPath = 0;
inline constexpr char kSettingCenterPic[] = "CenterPic";
inline constexpr int kDefaultCenterPic = 0;
inline constexpr char kSettingShowTVSafe[] = "ShowTVSafe";  // file only
inline constexpr int kDefaultShowTVSafe = 0;
inline constexpr char kSettingScale[] = "Scale";  // Stage zoom in percent
inline constexpr int kDefaultScale = 50;
inline constexpr char kSettingTimeScale[] = "TimeScale";  // default: DefaultTimeScale
inline constexpr char kSettingViewerTop[] = "ViewerTop";  // defaults from the main window
inline constexpr char kSettingViewerLeft[] = "ViewerLeft";
inline constexpr char kSettingViewerWidth[] = "ViewerWidth";
inline constexpr char kSettingPicJump[] = "PicJump";  // default: DefaultPicJump; file only

// File dialogs: the folder and numbers of the last file chosen.
inline constexpr char kSettingInitialFolder[] = "InitialFolder";  // text
inline constexpr char kDefaultInitialFolder[] = "";
inline constexpr char kSettingInitialVrefnum[] = "InitialVrefnum";
inline constexpr int kDefaultInitialVrefnum = 0;
inline constexpr char kSettingInitialParID[] = "InitialParID";
inline constexpr int kDefaultInitialParID = 0;

// Movie and Flash output; all text except MovieType.
inline constexpr char kSettingMovieWid[] = "MovieWid";
inline constexpr char kDefaultMovieWid[] = "720";
inline constexpr char kSettingMovieHgt[] = "MovieHgt";
inline constexpr char kDefaultMovieHgt[] = "480";
inline constexpr char kSettingMovieStart[] = "MovieStart";
inline constexpr char kDefaultMovieStart[] = "00:00:00";
inline constexpr char kSettingMovieHold[] = "MovieHold";
inline constexpr char kDefaultMovieHold[] = "00:00:00";
inline constexpr char kSettingMovieFPS[] = "MovieFPS";
inline constexpr char kDefaultMovieFPS[] = "29.97";
inline constexpr char kSettingMovieQuality[] = "MovieQuality";
inline constexpr char kDefaultMovieQuality[] = "100";
inline constexpr char kSettingMovieFields[] = "MovieFields";
inline constexpr char kDefaultMovieFields[] = "1";
inline constexpr char kSettingMovieReverse[] = "MovieReverse";
inline constexpr char kDefaultMovieReverse[] = "";
inline constexpr char kSettingMovieType[] = "MovieType";  // 0 AVI, 1 QuickTime, 2 DPS, 3 RTV
inline constexpr int kDefaultMovieType = 0;
inline constexpr char kSettingCodecType[] = "CodecType";  // four-character code
inline constexpr char kDefaultCodecType[] = "";
inline constexpr char kSettingFlashRed[] = "FlashRed";
inline constexpr char kSettingFlashGreen[] = "FlashGreen";
inline constexpr char kSettingFlashBlue[] = "FlashBlue";
inline constexpr char kDefaultFlashColor[] = "0";
inline constexpr char kSettingFlashFPS[] = "FlashFPS";
inline constexpr char kDefaultFlashFPS[] = "30";
inline constexpr char kSettingFlashQuality[] = "FlashQuality";
inline constexpr char kDefaultFlashQuality[] = "75";

// The format the settings give: "AspectMode", "FrameRate" and
// "RenderFilter". New shows start from it, and show files from before shows
// kept their own format load with it.
ShowFormat ShowFormatFromSettings();

// The format of a new show: the settings' frame rate and filter, and the
// shape last chosen ("AspectMode"), 16:9 when none was.
ShowFormat NewShowFormat();

// Defaults that follow the frame rate (fps x 100).
// A show loaded by the user makes its border colour and pre-blur the
// preferences for the next show: "MatteColor" and "PreBlur".
void StoreShowPrepSettings(const Show& show);

int DefaultTimeScale(int32_t frameRate);  // one second of frames: 30 at 2997
int DefaultPicJump(int32_t frameRate);    // three seconds of frames: 90 at 2997

}  // namespace tavisk
