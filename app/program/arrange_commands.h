#pragma once

// The editor's commands on the show's pictures as a whole: adding many at
// once, reordering by dragging on the Timeline, their durations, fitting
// the show to its music and finding moved pictures again. Each is one undo
// step.

#include <string>

#include "core/show/show.h"

namespace tavisk {

inline constexpr char kAddPicturesItem[] = "Add Pictures\u2026";
inline constexpr char kRelinkPicturesItem[] = "Relink Missing Pictures\u2026";
inline constexpr char kPictureDurationsItem[] = "Picture Durations\u2026";
inline constexpr char kFitToMusicItem[] = "Fit Show to Music";
inline constexpr char kPictureDurationsTitle[] = "Picture Durations";
inline constexpr char kFitToMusicCaption[] = "Fit to Music";
// The durations dialog's rows, in order.
inline constexpr int kDurationOptionCount = 3;
inline constexpr const char* kDurationOptionItems[kDurationOptionCount] = {
    "Seconds", "@RPictures|Current picture", "@RAll pictures"};

// File > Add Pictures: several pictures from the open dialog go after the
// show's last picture, each moving as New Show from Pictures moves its
// pictures (with the options last chosen there), behind its progress box.
void AddPictures();

// The Timeline's picture drag: picture `from` is put at place `to`.
void ReorderPicture(int from, int to);

// Edit > Picture Durations: the seconds the current picture, or every
// picture, plays.
void PictureDurations();

// Edit > Fit Show to Music: the pictures change on the beats of the sound
// track and the show lasts as long as it.
void FitShowToMusic();

// After the sound track or the show's length changed: when the show and its
// music differ by more than half a second, asks whether to fit the show to
// the music.
void OfferFitToMusic();

// File > Relink Missing Pictures: the user picks a file in a folder; every
// picture whose file is gone and whose name is in that folder is taken from
// there.
void RelinkPictures();

// "Length MM:SS:FF" of the show (and of its music when known), for the
// status line; empty for a show without pictures.
std::string ShowLengthText(const Show& show);

}  // namespace tavisk
