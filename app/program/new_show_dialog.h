#pragma once

#include <string>
#include <vector>

#include "core/smart/new_show.h"
#include "platform/platform.h"

namespace tavisk {

// File > "New Show from Pictures…": after the offer to save, the pictures
// (several at once, music among them taken as the sound track), the options (style, shortest and
// longest seconds, seed, looking for faces and subjects, a sound track), then the making on a
// worker thread behind a progress box on the Stage with a Cancel button (Esc cancels too). The made
// show replaces the current one untitled and modified, as if made by hand; a failure is said in a
// message box, and Cancel anywhere leaves the current show as it was. True when a show was made.
bool NewShowFromPictures();

class StageWindow;

// Makes a show of `pictures` into `made` on a worker thread behind the
// progress box on the Stage, Cancel and Esc cancelling; the windows are
// kept painted meanwhile.
NewShowResult MakeBehindProgressBox(StageWindow& stage, const std::vector<std::string>& pictures,
                                    const NewShowOptions& options, Show& made, std::string& error);
// The options last chosen in the dialog this run (its defaults before),
// without music and keeping the show's shape.
NewShowOptions ChosenNewShowOptions();

inline constexpr char kNewShowFromPicturesItem[] = "New Show from Pictures\u2026/N";
inline constexpr char kNewShowOptionsTitle[] = "New Show from Pictures";
inline constexpr char kNewShowProgressCaption[] = "Making show\u2026";
inline constexpr char kNewShowSaveCaption[] = "New Show from Pictures";
// The option dialog's rows, in order.
inline constexpr int kNewShowOptionCount = 8;
inline constexpr const char* kNewShowOptionItems[kNewShowOptionCount] = {
    "@RStyle|Calm",
    "@RLively",
    "Shortest Seconds",
    "Longest Seconds",
    "Seed",
    "@CLook for faces and subjects",
    "@CSound track?",
    "Shape (16:9, 4:3, 1:1, 9:16)"};
inline constexpr char kSoundTrackFilter[] =
    "Sound Files|*.wav;*.mp3;*.m4a;*.aac;*.ogg;*.oga;*.opus;*.flac;*.aif;*.aiff;*.wma;*.mp4;*.mov"
    "|All Files (*.*)|*.*|";

// Music chosen among the pictures becomes the show's sound track: these
// endings (any case) mark a music file.
inline constexpr const char* kMusicExtensions[] = {
    ".wav", ".mp3", ".m4a", ".aac", ".ogg", ".oga", ".opus", ".flac", ".aif", ".aiff", ".wma"};
bool IsMusicFile(const std::string& path);
// The pictures' open-file filter with a first entry that also shows music.
std::string PicturesAndMusicFilter(const std::string& pictureFilter);

// The progress box on the Stage (right and bottom edges excluded) and its
// Cancel button inside it.
inline constexpr PlatformRect kNewShowProgressBox{24, 24, 344, 134};
inline constexpr PlatformRect kNewShowCancelButton{254, 100, 334, 124};

// Paints the progress box: the caption, a line saying what is being done,
// the bar filled to `fraction` and the Cancel button.
void DrawNewShowProgress(PlatformWindow& window, double fraction, const std::string& line);

}  // namespace tavisk
