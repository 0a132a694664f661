// Windows, the event queue and key translation, menus, the scripted boxes,
// file dialogs and files.

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/settings/settings.h"
#include "core/show/show.h"
#include "core/util/messages.h"
#include "core/util/text.h"
#include "platform/test_support.h"
#include "tests/platform/gui_test_env.h"

// fontconfig keeps a cache for the life of the process; the toolkit's
// application object is never destroyed either.
extern "C" const char* __lsan_default_suppressions() {
  // The sanitizer finds this function by its unmangled name, so it has C linkage. The returned
  // text holds one pattern per line, matched against the frames of a leaked block's allocation
  // stack.
  return "leak:libfontconfig\n";
}

namespace tavisk {
namespace {

using testing::RecordingWindow;

// Registered during static initialisation so that the environment is set up before the first test.
// GoogleTest takes ownership of the object, and the variable is never read.
[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GuiEnvironment);

// Drains the queue without dispatching, so the events returned here do not reach their windows'
// handlers. Activation notices are the exception: TakeEvent delivers those itself and never
// returns them.
std::vector<PlatformEvent> TakeAll() {
  std::vector<PlatformEvent> events;
  PlatformEvent e;
  while (TakeEvent(e)) events.push_back(e);
  return events;
}

TEST(PlatformWindow, WindowListFollowsCreateAndDestroy) {
  const int before = PlatformWindowCount();
  auto window = std::make_unique<RecordingWindow>();
  // Constructing the object does not enter it in the window list; only CreatePlatformWindow does,
  // and DestroyPlatformWindow takes it out again.
  EXPECT_FALSE(IsPlatformWindow(window.get()));
  ASSERT_TRUE(window->CreatePlatformWindow(nullptr, kStyleOverlapped));
  EXPECT_TRUE(IsPlatformWindow(window.get()));
  EXPECT_EQ(PlatformWindowCount(), before + 1);
  // A new window has no size until MoveWindow gives it one.
  EXPECT_EQ(window->ClientRect().Width(), 0);

  // Events queued for a window are dropped with it.
  PostPlatformEvent(window.get(), UserEvent(1), 5, 6);
  window->DestroyPlatformWindow();
  EXPECT_FALSE(IsPlatformWindow(window.get()));
  EXPECT_EQ(PlatformWindowCount(), before);
  // The C++ object outlives its platform window here, so its address can still be compared with
  // the events left in the queue.
  for (const PlatformEvent& e : TakeAll()) EXPECT_NE(e.window, window.get());
}

TEST(PlatformWindow, ClientAreaFollowsMoveAndScrollBars) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreatePlatformWindow(nullptr, kStylePopup | kStyleHScroll | kStyleVScroll));
  // The rectangle holds edges, not sizes: 310 - 10 gives a width of 300 and 220 - 20 a height of
  // 200, scroll bars included.
  window.MoveWindow(PlatformRect{10, 20, 310, 220}, true);
  const int bar = ScrollArrowWidth();
  EXPECT_GT(bar, 0);
  EXPECT_EQ(window.ClientRect().Width(), 300 - bar);
  EXPECT_EQ(window.ClientRect().Height(), 200 - bar);
  // Hiding this bar gives back the width, while the height stays at 200 - bar, as the size event
  // below confirms. The first argument therefore selects the vertical bar here.
  window.ShowScrollBar(false, false);
  EXPECT_EQ(window.ClientRect().Width(), 300);

  // The resize is announced and a repaint requested, once.
  bool sized = false;
  int paints = 0;
  for (const PlatformEvent& e : TakeAll()) {
    // The queue is shared by all windows, so events for others are skipped before counting.
    if (e.window != &window) continue;
    if (e.kind == EventKind::kSize && e.param1 == 300 && e.param2 == 200 - bar) sized = true;
    if (e.kind == EventKind::kPaint) ++paints;
  }
  EXPECT_TRUE(sized);
  // Creating, moving and hiding the bar all change the window, yet the pending repaints are merged
  // into a single request.
  EXPECT_EQ(paints, 1);
}

TEST(PlatformWindow, BackingImageKeepsContentsOnResize) {
  RecordingWindow window;
  testing::OpenWindow(window, 100, 80);
  // Drawing calls take no window argument. They go to the context set here, so it has to be set
  // before DrawBox.
  SetDrawContext(window.Context());
  DrawBox(0x0000FF, PlatformRect{0, 0, 10, 10});
  window.MoveWindow(PlatformRect{0, 0, 150, 120}, false);
  EXPECT_EQ(testing::WindowPixel(window, 5, 5), 0x0000FFu);
  // This point lay outside the 10 by 10 box and keeps the white background.
  EXPECT_EQ(testing::WindowPixel(window, 50, 50), 0xFFFFFFu);
  const std::string png = testing::OutputPath("platform_window.png");
  // A picture left by an earlier run would let the existence check pass even if nothing had been
  // saved.
  std::remove(png.c_str());
  EXPECT_TRUE(testing::SaveWindowImage(window, png));
  EXPECT_TRUE(std::filesystem::exists(png));
}

TEST(PlatformWindow, ScrollMessagesMoveThePosition) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreatePlatformWindow(nullptr, kStylePopup | kStyleHScroll | kStyleVScroll));
  window.MoveWindow(PlatformRect{0, 0, 400, 300}, false);
  // A range of 4096 with a page of 500 makes 4096 - 500 + 1 = 3597 the last position, which is
  // where the thumb value 9999 ends up.
  window.SetScrollRanges(4096, 4096, 500, false);
  const int width = window.ClientRect().Width();
  const int height = window.ClientRect().Height();
  struct Case {
    EventKind kind;
    long code;
    long thumb;
    int wantH;
    int wantV;
  };
  const Case cases[] = {
      {EventKind::kHScroll, kScrollLineDown, 0, 60, 0},
      {EventKind::kHScroll, kScrollPageDown, 0, 60 + width, 0},
      {EventKind::kHScroll, kScrollLineUp, 0, width, 0},
      {EventKind::kVScroll, kScrollPageDown, 0, width, height},
      {EventKind::kVScroll, kScrollThumbTrack, 1000, width, 1000},
      {EventKind::kVScroll, kScrollThumbPosition, 9999, width, 4096 - 500 + 1},  // clamped
      {EventKind::kHScroll, kScrollPageUp, 0, 0, 4096 - 500 + 1},                // clamped at 0
      {EventKind::kHScroll, kScrollEnd, 0, 0, 4096 - 500 + 1},                   // ignored
  };
  // The cases form one sequence, each starting from the positions the previous one left.
  // Horizontally: 60, then 60 + width, then one line back to width, and later a page back to 0.
  // Reordering them changes the expected values.
  for (const Case& c : cases) {
    PlatformEvent e;
    e.window = &window;
    e.kind = c.kind;
    e.param1 = c.code;
    e.param2 = c.thumb;
    // The 60 is the distance of one line step. Page steps use the client width or height instead.
    window.HandleScrollMessage(e, 60);
    EXPECT_EQ(window.HScrollPos(), c.wantH) << "code " << c.code;
    EXPECT_EQ(window.VScrollPos(), c.wantV) << "code " << c.code;
  }
  // Setting the ranges again also returns both positions to 0; the vertical one was still at 3597.
  window.SetScrollRanges(4096, 4096, 500, false);
  EXPECT_EQ(window.HScrollPos(), 0);
  EXPECT_EQ(window.VScrollPos(), 0);
}

TEST(EventQueue, KeysArriveAsVirtualKeysAndTranslateToCharacters) {
  RecordingWindow window;
  testing::OpenWindow(window, 100, 100);
  struct Case {
    const char* what;
    int vk;
    bool shift;
    bool control;
    int wantChar;  // 0: no character event
  };
  // Letter keys are named by their capital, and Shift decides the case of the character. Control
  // turns a letter into its place in the alphabet, so Ctrl+Q gives 17. Keys such as F1 and Left
  // produce no character.
  const Case cases[] = {
      {"a", 'A', false, false, 'a'},          {"Shift+A", 'A', true, false, 'A'},
      {"Ctrl+Q", 'Q', false, true, 17},       {"Esc", kVkEscape, false, false, 27},
      {"Enter", kVkReturn, false, false, 13}, {"Backspace", kVkBack, false, false, 8},
      {"Tab", kVkTab, false, false, 9},       {"F1", kVkF1, false, false, 0},
      {"~ key", kVkTilde, false, false, '`'}, {"Shift+1", '1', true, false, '!'},
      {"Left", kVkLeft, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.events.clear();
    testing::InjectKey(window, c.vk, c.shift, c.control);
    // Injected input waits in its own list until it is flushed into the event queue, where
    // TakeEvent can find it.
    testing::FlushInjected();
    PlatformEvent e;
    while (TakeEvent(e)) DispatchEvent(e);
    // The window records everything it is sent, so the key events are picked out before they are
    // counted.
    std::vector<PlatformEvent> keys;
    for (const PlatformEvent& k : window.events) {
      if (k.kind == EventKind::kKeyDown || k.kind == EventKind::kChar ||
          k.kind == EventKind::kKeyUp) {
        keys.push_back(k);
      }
    }
    // A key with a character gives down, character, up; one without gives down and up. The shifted
    // cases also give three, so Shift adds no key event of its own. The assertion also guards the
    // indexing below.
    ASSERT_EQ(keys.size(), c.wantChar ? 3u : 2u);
    EXPECT_EQ(keys[0].kind, EventKind::kKeyDown);
    EXPECT_EQ(keys[0].param1, c.vk);
    if (c.wantChar) {
      EXPECT_EQ(keys[1].kind, EventKind::kChar);
      EXPECT_EQ(keys[1].param1, c.wantChar);
    }
    EXPECT_EQ(keys.back().kind, EventKind::kKeyUp);
  }
  // Symbols typed with Shift come from the digit key, as on the keyboard.
  window.events.clear();
  testing::InjectText(window, "!");
  testing::FlushInjected();
  PlatformEvent e;
  ASSERT_TRUE(TakeEvent(e));
  EXPECT_EQ(e.kind, EventKind::kKeyDown);
  EXPECT_EQ(e.param1, '1');
  // The key-down event already carries its translated character, next to the virtual key '1'.
  EXPECT_EQ(e.charCode, '!');
  // The release of the typed key is still queued and must not reach the next test.
  testing::ClearEventQueues();
}

TEST(EventQueue, MouseEventsCarryPositionButtonsAndModifiers) {
  RecordingWindow window;
  testing::OpenWindow(window, 200, 200);
  testing::InjectMouse(window, EventKind::kLeftDown, 30, 40, kMouseShift);
  // The move names no button itself. The left button held since the press above is added to its
  // param1.
  testing::InjectMouse(window, EventKind::kMouseMove, 35, 45, kMouseShift);
  testing::InjectMouse(window, EventKind::kLeftUp, 36, 46);
  testing::InjectMouse(window, EventKind::kRightDown, 1, 2, kMouseControl);
  testing::FlushInjected();
  const std::vector<PlatformEvent> events = TakeAll();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, EventKind::kLeftDown);
  EXPECT_EQ(events[0].x, 30);
  EXPECT_EQ(events[0].y, 40);
  EXPECT_EQ(events[0].param1, kMouseLeft | kMouseShift);
  EXPECT_EQ(events[1].kind, EventKind::kMouseMove);
  EXPECT_EQ(events[1].param1, kMouseLeft | kMouseShift);  // still dragging
  EXPECT_EQ(events[2].kind, EventKind::kLeftUp);
  // The flags describe the state after the event, so the release no longer includes the left
  // button, and Shift is gone because this event was injected without it.
  EXPECT_EQ(events[2].param1, 0);
  EXPECT_EQ(events[3].kind, EventKind::kRightDown);
  EXPECT_EQ(events[3].param1, kMouseRight | kMouseControl);
  for (const PlatformEvent& e : events) EXPECT_EQ(e.window, &window);
  // The right button was pressed with Control and not yet released, so both still read as held.
  EXPECT_TRUE(IsKeyDown(kVkRightButton));
  EXPECT_TRUE(IsKeyDown(kVkControl));
  // Releasing the button keeps it from reading as held in later tests.
  testing::InjectMouse(window, EventKind::kRightUp, 1, 2);
  testing::FlushInjected();
  TakeAll();
  EXPECT_FALSE(IsKeyDown(kVkRightButton));
}

TEST(EventQueue, MainLoopDispatchesOwnWindowsAndEndsOnQuit) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreatePlatformWindow(nullptr, kStylePopup));
  // Creating the window may queue events of its own. Clearing them leaves just the four entries
  // posted below, so the counts can be exact.
  testing::ClearEventQueues();
  PostPlatformEvent(nullptr, UserEvent(3), 0, 0);  // addressed to no window
  PostPlatformEvent(&window, EventKind::kCommand, 1018, 0);
  PostQuit(7);
  PostPlatformEvent(&window, EventKind::kCommand, 1019, 0);  // after the quit: left queued
  // The quit takes its turn in the queue: 1018, posted before it, is dispatched, and 1019 stays
  // behind. The loop returns the code given to PostQuit.
  EXPECT_EQ(RunMessageLoop(true), 7);
  ASSERT_EQ(window.events.size(), 1u);
  EXPECT_EQ(window.events[0].kind, EventKind::kCommand);
  EXPECT_EQ(window.events[0].param1, 1018);
  PlatformEvent e;
  ASSERT_TRUE(TakeEvent(e));
  EXPECT_EQ(e.param1, 1019);
  EXPECT_FALSE(TakeEvent(e));
}

TEST(EventQueue, PumpedWaitStopsOnQuitAndKeepsItForTheMainLoop) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreatePlatformWindow(nullptr, kStylePopup));
  testing::ClearEventQueues();
  PostPlatformEvent(&window, EventKind::kUser, 1, 0);
  PostQuit(3);
  // Passing true makes the wait dispatch events while it runs, which is how the posted user event
  // reaches the window.
  WaitMilliseconds(1000, true);
  ASSERT_EQ(window.events.size(), 1u);
  // The wait has seen the quit but left it for this loop. Had it been swallowed, nothing would
  // tell the loop to end or supply the 3.
  EXPECT_EQ(RunMessageLoop(true), 3);
}

TEST(EventQueue, InjectionModeFailsInsteadOfBlocking) {
  testing::ClearEventQueues();
  testing::SetInjectionMode(true);
  PlatformEvent e;
  // Outside injection mode, waiting on an empty queue would block. Here it returns false and
  // records one failure, so a test that runs out of input ends instead of hanging.
  EXPECT_FALSE(WaitEvent(e));
  testing::SetInjectionMode(false);
  EXPECT_EQ(testing::TakeInjectionFailures().size(), 1u);
}

TEST(EventQueue, ActivationReachesEveryWindowWithoutBeingReturned) {
  RecordingWindow shown;
  testing::OpenWindow(shown, 100, 100);
  RecordingWindow hidden;  // an owned pop-up, never shown
  ASSERT_TRUE(hidden.CreatePlatformWindow(&shown, kStylePopup | kStyleCaption));
  // With a child control present as well, the queue must still return the user event alone.
  EditBox edit;
  ASSERT_TRUE(edit.Create(shown, 5, 5, 60, 20, 7, kNoFont));
  testing::ClearEventQueues();
  shown.events.clear();
  hidden.events.clear();

  testing::InjectActivation(false);
  // An ordinary event is placed between the two notices, so taking it also has to get past the
  // notice in front of it.
  PostPlatformEvent(&shown, UserEvent(4), 0, 0);
  testing::InjectActivation(true);
  testing::FlushInjected();
  // Loops that only poll the queue deliver it too, and never see it.
  const std::vector<PlatformEvent> taken = TakeAll();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].kind, UserEvent(4));
  // Both windows get the notices in the order sent: param1 is 0 for losing activation, then 1 for
  // regaining it.
  for (RecordingWindow* w : {&shown, &hidden}) {
    ASSERT_EQ(w->events.size(), 2u);
    EXPECT_EQ(w->events[0].kind, EventKind::kActivateApp);
    EXPECT_EQ(w->events[0].param1, 0);
    EXPECT_EQ(w->events[1].kind, EventKind::kActivateApp);
    EXPECT_EQ(w->events[1].param1, 1);
  }

  // A window destroyed with the notice still queued does not get it.
  testing::InjectActivation(false);
  testing::FlushInjected();
  hidden.DestroyPlatformWindow();
  // Cleared after the destroy, so anything recorded from here on could only be the queued notice.
  hidden.events.clear();
  PlatformEvent e;
  // The call reports an empty queue and yet delivers the waiting notice to the surviving window,
  // as the last check shows.
  EXPECT_FALSE(TakeEvent(e));
  EXPECT_TRUE(hidden.events.empty());
  EXPECT_EQ(shown.events.back().param1, 0);
}

TEST(MenuBar, CaptionsShowTheControlShortcut) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // The part after the slash is the shortcut key, shown behind a tab as "Ctrl+" and that key:
  // "Copy/C" becomes "Copy", a tab and "Ctrl+C". A caption without a slash is left as it is.
  const Case cases[] = {
      {"Copy/C", "Copy\tCtrl+C"},
      {"Delete", "Delete"},
      {"Load Picture and Jump/~", "Load Picture and Jump\tCtrl+~"},
      {"Save Show/S", "Save Show\tCtrl+S"},
  };
  for (const Case& c : cases) EXPECT_EQ(MenuCaption(c.text), c.shown);

  RecordingWindow window;
  ASSERT_TRUE(window.CreatePlatformWindow(nullptr, kStyleOverlapped));
  window.MoveWindow(PlatformRect{0, 0, 400, 300}, false);
  MenuBar menu;
  ASSERT_TRUE(menu.Create(window));
  // The menu bar takes its height from the client area, not from outside the window.
  EXPECT_EQ(window.ClientRect().Height(), 300 - MenuBarHeight());
  menu.AppendMenu("Edit", 0);
  menu.AppendItem(1030, "Copy/C", 0);
  // An entry added under id -1 cannot be looked up; ItemFlags(-1) answers -1 for it.
  menu.AppendItem(-1, "", 0);
  menu.AppendItem(1001, "Auto-Add Keys", kMenuChecked);
  menu.AppendItem(1031, "Paste/V", kMenuGreyed);
  EXPECT_EQ(menu.ItemText(1030), "Copy\tCtrl+C");
  EXPECT_EQ(menu.ItemFlags(1001), kMenuChecked);
  EXPECT_EQ(menu.ItemFlags(1031), kMenuGreyed);
  EXPECT_EQ(menu.ItemFlags(-1), -1);
  menu.SetItemCheck(1001, false);
  EXPECT_EQ(menu.ItemFlags(1001), 0);
  // SetItemState replaces the whole set of flags, so 0 clears the grey state and the call after it
  // sets both flags at once. SetItemCheck changes the check mark.
  menu.SetItemState(1031, 0);
  EXPECT_EQ(menu.ItemFlags(1031), 0);
  menu.SetItemState(1030, kMenuChecked | kMenuGreyed);
  EXPECT_EQ(menu.ItemFlags(1030), kMenuChecked | kMenuGreyed);
  EXPECT_EQ(menu.ItemText(1030), "Copy\tCtrl+C");  // text kept

  // An "&" in a caption is shown, not taken as a shortcut marker.
  menu.AppendItem(1002, "Slow-in & Slow Out", kMenuChecked);
  EXPECT_EQ(menu.ItemText(1002), "Slow-in & Slow Out");
  // ItemText returns the caption as the menu reports it, while this asks for the text the toolkit
  // displays, where a lone "&" would otherwise disappear.
  EXPECT_EQ(testing::MenuItemShownText(window, 1002), "Slow-in & Slow Out");
}

TEST(ScriptedBoxes, MessagesQuestionsAndTextEntry) {
  // Answers are used up in order, one for each box, so this list has to match the calls below in
  // both number and kind. For three-way questions 1 is yes, 0 is no and -1 is cancel.
  testing::BeginScriptedDialogs({testing::MessageOk(), testing::MessageOk(), testing::MessageOk(),
                                 testing::YesNoCancel(-1), testing::YesNoCancel(1),
                                 testing::YesNo(false), testing::TypedText(std::string(90, 'x'))});
  ShowMessageBox("Can't read image file", 3);
  ShowMessageBox("Done", kNoMessageCode);
  ShowMessage("From core", 12);  // core's messages reach the box
  EXPECT_EQ(AskYesNoCancel("Save?", "Exit"), -1);
  EXPECT_EQ(AskYesNoCancel("Save?", "Exit"), 1);
  EXPECT_FALSE(AskYesNo("Replace?", "Confirm"));
  std::string text = "00:00:01:00";
  AskText(text, "Timecode", "Type Timecode", "");
  // 90 characters are offered and 79 kept. The old timecode is replaced, not extended.
  EXPECT_EQ(text, std::string(79, 'x'));
  const auto& asked = testing::ScriptedQuestions();
  ASSERT_EQ(asked.size(), 7u);
  // A message code is appended in brackets after two spaces; kNoMessageCode leaves the text
  // unchanged.
  EXPECT_EQ(asked[0].text, "Can't read image file  [ 3 ]");
  EXPECT_EQ(asked[1].text, "Done");
  EXPECT_EQ(asked[2].text, "From core  [ 12 ]");
  EXPECT_EQ(asked[3].caption, "Exit");
  EXPECT_EQ(asked[6].text, "Type Timecode");
  EXPECT_TRUE(testing::EndScriptedDialogs().empty());
}

TEST(ScriptedBoxes, RunningOutOrMismatchingIsAFailure) {
  testing::BeginScriptedDialogs({testing::YesNo(true)});
  // The mismatch uses up the answer and counts as one failure. The next question then finds the
  // script empty and adds the second, which makes two.
  EXPECT_EQ(AskYesNoCancel("Save?", "Exit"), -1);  // wrong kind: cancelled
  EXPECT_FALSE(AskYesNo("Again?", ""));            // none left
  EXPECT_EQ(testing::EndScriptedDialogs().size(), 2u);

  // Two answers for one box: the unused one is reported at the end, so a script that is too long
  // fails just like one that is too short.
  testing::BeginScriptedDialogs({testing::MessageOk(), testing::MessageOk()});
  ShowMessageBox("one", kNoMessageCode);
  EXPECT_EQ(testing::EndScriptedDialogs().size(), 1u);  // an answer left over
}

class FileDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder per test: ctest runs the tests of this fixture side by side.
    dir_ = std::filesystem::path(TAVISK_BINARY_DIR) /
           (std::string("file-dialog-test-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an earlier run left, so each test starts with just the four files created
    // below.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // "old.mov" is there so that saving under its name triggers the replace question.
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "old.mov"}) {
      std::ofstream(dir_ / name) << "x";
    }
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(FileDialogs, SaveAddsTheExtensionAndAsksBeforeReplacing) {
  FileSpec target{};
  CopyToFixed(target.path, Path("proposed") + "\\");
  // A value other than 0, so that the check after the save can tell whether the field was reset.
  target.vrefnum = 3;
  // The first save uses one answer. The second uses the other four: a name, the refusal, the name
  // again and the agreement.
  testing::BeginScriptedDialogs({testing::SaveFile(Path("new")), testing::SaveFile(Path("old")),
                                 testing::YesNo(false), testing::SaveFile(Path("old.mov")),
                                 testing::YesNo(true)});
  ASSERT_TRUE(ChooseSaveFile(nullptr, target, "Movies|*.mov|", ".mov", nullptr));
  EXPECT_EQ(FixedText(target.path), Path("new.mov"));
  EXPECT_EQ(target.vrefnum, 0);
  // An existing file: "no" opens the dialog again, "yes" takes it.
  ASSERT_TRUE(ChooseSaveFile(nullptr, target, "Movies|*.mov|", "mov", nullptr));
  // Here the default extension was passed without its dot and still gives ".mov", the same as the
  // dotted form in the first call.
  EXPECT_EQ(FixedText(target.path), Path("old.mov"));
  const auto& asked = testing::ScriptedQuestions();
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0].text, Path("proposed"));  // trailing "\" removed
  EXPECT_EQ(asked[2].kind, testing::AnswerKind::kYesNo);
  EXPECT_EQ(asked[3].text, Path("old.mov"));  // reopened on the refused name
  EXPECT_TRUE(testing::EndScriptedDialogs().empty());

  // An empty name stands for closing the dialog without a choice.
  testing::BeginScriptedDialogs({testing::SaveFile("")});
  EXPECT_FALSE(ChooseSaveFile(nullptr, target, "Movies|*.mov|", ".mov", nullptr));
  EXPECT_EQ(FixedText(target.path), Path("old.mov"));  // unchanged on cancel
  EXPECT_TRUE(testing::EndScriptedDialogs().empty());
}

TEST_F(FileDialogs, OpenFillsTheListWithinItsRoom) {
  // Three records have room for two names, because a multiple selection ends with an empty record.
  FileSpec list[3];
  testing::BeginScriptedDialogs({testing::OpenFiles({Path("a.bmp"), Path("b.bmp"), Path("c.bmp")}),
                                 testing::OpenFiles({Path("a.bmp")}),
                                 testing::OpenFiles({Path("missing.bmp")}),
                                 testing::OpenFiles({})});
  ASSERT_TRUE(ChooseOpenFile(nullptr, list, 3, "Pictures|*.bmp|", nullptr, nullptr, true));
  EXPECT_EQ(FixedText(list[0].path), Path("a.bmp"));
  EXPECT_EQ(FixedText(list[1].path), Path("b.bmp"));
  EXPECT_EQ(FixedText(list[2].path), "");  // the closing record; c.bmp had no room

  // A single choice needs no closing record, so one FileSpec is enough.
  FileSpec one{};
  ASSERT_TRUE(ChooseOpenFile(nullptr, &one, 1, "Pictures|*.bmp|", nullptr, nullptr, false));
  EXPECT_EQ(FixedText(one.path), Path("a.bmp"));
  // This answer names a file that does not exist and the next one is a cancel. Both return false
  // and leave the earlier path in place.
  EXPECT_FALSE(ChooseOpenFile(nullptr, &one, 1, "Pictures|*.bmp|", nullptr, nullptr, false));
  EXPECT_FALSE(ChooseOpenFile(nullptr, &one, 1, "Pictures|*.bmp|", nullptr, nullptr, false));
  EXPECT_EQ(FixedText(one.path), Path("a.bmp"));
  EXPECT_TRUE(testing::EndScriptedDialogs().empty());
}

TEST_F(FileDialogs, PlatformFileReadsWritesSeeksAndReadsLines) {
  FileSpec spec{};
  CopyToFixed(spec.path, Path("lines.txt"));
  PlatformFile file;
  char buffer[16] = {};
  // Before a file is open, reads and writes return -1 and Seek returns false; none of them touches
  // the disk.
  EXPECT_EQ(file.Read(buffer, 4), -1);
  EXPECT_EQ(file.Write("x", 1), -1);
  EXPECT_EQ(file.ReadLine(buffer, 16), -1);
  EXPECT_FALSE(file.Seek(0, PlatformFile::kFromStart));

  ASSERT_TRUE(file.Open(spec, PlatformFile::kWrite));
  // The first line is 5 letters plus "\r\n", 7 bytes, and the second 11 plus "\n", 12 bytes, which
  // makes 19.
  EXPECT_EQ(file.Write("first\r\nsecond line\n", 19), 19);
  file.Close();
  ASSERT_TRUE(file.Open(spec, PlatformFile::kRead));
  EXPECT_EQ(FixedText(file.Spec().path), Path("lines.txt"));
  // The line ending is kept in the buffer and counted in the result.
  EXPECT_EQ(file.ReadLine(buffer, 16), 7);
  EXPECT_STREQ(buffer, "first\r\n");
  EXPECT_EQ(file.ReadLine(buffer, 8), 7);  // at most n - 1 characters
  EXPECT_STREQ(buffer, "second ");
  // The last five bytes are "line" and its newline, so the request for 16 returns 5.
  ASSERT_TRUE(file.Seek(-5, PlatformFile::kFromEnd));
  EXPECT_EQ(file.Read(buffer, 16), 5);
  // Read adds no terminating zero, so the length is given explicitly; the rest of the buffer still
  // holds older text.
  EXPECT_EQ(std::string(buffer, 5), "line\n");
  ASSERT_TRUE(file.Seek(0, PlatformFile::kFromStart));
  // The move is relative to the position just set: two bytes into "first" leaves "rst" next.
  ASSERT_TRUE(file.Seek(2, PlatformFile::kFromCurrent));
  EXPECT_EQ(file.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "rst");

  FileSpec missing{};
  CopyToFixed(missing.path, Path("none/such.txt"));
  EXPECT_FALSE(file.Open(missing, PlatformFile::kRead));
  // The object was still open on lines.txt before this attempt. A failed Open leaves it closed,
  // not on the earlier file.
  EXPECT_FALSE(file.IsOpen());
}

TEST(PlatformStart, ReadsAndWritesTheSettingsFile) {
  EXPECT_TRUE(PlatformStarted());
  EXPECT_EQ(SettingsBaseName(), "Tavisk");
  EXPECT_GT(WorkArea().Width(), 0);
  SetIntSetting("PlatformTestValue", 41);
  PlatformEnd();  // writes the file
  EXPECT_FALSE(PlatformStarted());
  // Binary mode keeps the "\r\n" line ends as they are stored, which the checks below look for.
  std::ifstream in(SettingsFilePath(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("[Tavisk]\r\n", 0), 0u);
  EXPECT_NE(text.find("PlatformTestValue=41\r\n"), std::string::npos);
  // Empties the settings held in memory, so the 41 read afterwards can only have come from the
  // file.
  SetSettingsText("");
  PlatformStart(0, nullptr, "Tavisk", 101);  // reads it back
  EXPECT_EQ(GetIntSetting("PlatformTestValue", 0), 41);
  // One answer for two messages: the first uses it, and a box opened from the worker thread would
  // find none and be reported as a failure.
  testing::BeginScriptedDialogs({testing::MessageOk()});
  ShowMessage("sink installed again", kNoMessageCode);
  // From another thread no box opens (the message goes to stderr).
  std::thread([] { ShowMessage("from a worker", 5); }).join();
  EXPECT_TRUE(testing::EndScriptedDialogs().empty());
}

TEST(Clocks, CountersMoveForward) {
  const uint32_t tick = TickCount();
  const int64_t count = PreciseCounter();
  WaitMilliseconds(20, false);
  // The subtraction is done in unsigned arithmetic, so the difference stays right if the counter
  // wraps between the two readings.
  EXPECT_GE(TickCount() - tick, 20u);
  // A fiftieth of the counter's frequency is 20 milliseconds, the length of the wait.
  EXPECT_GE(PreciseCounter() - count, PreciseFrequency() / 50);
}

using testing::RealDialogAction;

// The toolkit's own boxes, driven as a user would.
TEST(RealBoxes, QuestionsAnswerByButtonAndEsc) {
  struct Case {
    RealDialogAction action;
    const char* button;
    int want;
  };
  const Case cases[] = {
      {RealDialogAction::kClickButton, "Yes", 1},
      {RealDialogAction::kClickButton, "No", 0},
      {RealDialogAction::kClickButton, "Cancel", -1},
      {RealDialogAction::kEscape, "", -1},
  };
  for (const Case& c : cases) {
    // The action has to be queued before the question is asked, because the call returns only
    // after its box has closed.
    testing::ActOnRealDialog(c.action, c.button);
    EXPECT_EQ(AskYesNoCancel("Do you want to save this show?", "Exit Application"), c.want)
        << c.button;
  }
  testing::ActOnRealDialog(RealDialogAction::kEscape);
  // A yes/no question has no cancel result, so Esc counts as no.
  EXPECT_FALSE(AskYesNo("Replace?", "Confirm"));
  testing::ActOnRealDialog(RealDialogAction::kClickButton, "Yes");
  EXPECT_TRUE(AskYesNo("Replace?", "Confirm"));
  testing::ActOnRealDialog(RealDialogAction::kEnter);
  ShowMessageBox("Movie file(s) successfully made", kNoMessageCode);
  // Nothing left over means that every queued action found its box.
  EXPECT_EQ(testing::PendingRealDialogActions(), 0u);
}

TEST(RealBoxes, TextEntryReturnsTheFieldHoweverItCloses) {
  std::string text = "00:00:01:00";
  // The last argument is typed into the field before the box is closed. Esc does not bring the old
  // text back, and a text of 100 characters is cut to 79.
  testing::ActOnRealDialog(RealDialogAction::kEscape, "", "+1:00");
  AskText(text, "Timecode", "Type Timecode", "");
  EXPECT_EQ(text, "+1:00");
  testing::ActOnRealDialog(RealDialogAction::kClickButton, "OK", std::string(100, '7'));
  AskText(text, "Timecode", "Type Timecode", "");
  EXPECT_EQ(text, std::string(79, '7'));
  EXPECT_EQ(testing::PendingRealDialogActions(), 0u);
}

TEST_F(FileDialogs, RealSaveDialogAddsTheExtensionAndAsks) {
  FileSpec target{};
  CopyToFixed(target.path, Path("first"));
  testing::ActOnRealDialog(RealDialogAction::kAccept, "", Path("made"));
  ASSERT_TRUE(ChooseSaveFile(nullptr, target, "Movies (*.mov)|*.mov|", ".mov", nullptr));
  EXPECT_EQ(FixedText(target.path), Path("made.mov"));

  // An existing file: refuse once (the dialog opens again), then agree.
  testing::ActOnRealDialog(RealDialogAction::kAccept, "", Path("old.mov"));
  testing::ActOnRealDialog(RealDialogAction::kClickButton, "No");
  testing::ActOnRealDialog(RealDialogAction::kAccept, "", Path("old.mov"));
  testing::ActOnRealDialog(RealDialogAction::kClickButton, "Yes");
  ASSERT_TRUE(ChooseSaveFile(nullptr, target, "Movies (*.mov)|*.mov|", ".mov", nullptr));
  EXPECT_EQ(FixedText(target.path), Path("old.mov"));

  testing::ActOnRealDialog(RealDialogAction::kEscape);
  EXPECT_FALSE(ChooseSaveFile(nullptr, target, "Movies (*.mov)|*.mov|", ".mov", nullptr));
  // Leaving the dialog with Esc keeps the path from the previous save.
  EXPECT_EQ(FixedText(target.path), Path("old.mov"));

  FileSpec open{};
  testing::ActOnRealDialog(RealDialogAction::kAccept, "", Path("b.bmp"));
  ASSERT_TRUE(ChooseOpenFile(nullptr, &open, 1, "Pictures|*.bmp|All Files (*.*)|*.*|", nullptr,
                             nullptr, false));
  EXPECT_EQ(FixedText(open.path), Path("b.bmp"));
  EXPECT_EQ(testing::PendingRealDialogActions(), 0u);
}

// The movie save dialog: the file type chosen in the dialog gives a typed
// name without an extension its extension (not the default one); each
// filter's patterns are shown once; a proposed name in an existing folder
// opens the dialog in that folder rather than in the last one used; the
// dialog belongs to the program's main window.
TEST_F(FileDialogs, RealSaveDialogHonoursTheChosenTypeAndTheProposedFolder) {
  PlatformWindow main;
  ASSERT_TRUE(main.CreatePlatformWindow(nullptr, kStyleOverlapped));
  main.SetTitle("Tavisk - Trip");
  main.MoveWindow(PlatformRect{0, 0, 640, 480}, false);
  main.ShowPlatformWindow(kShowNormal);
  const char* filter =
      "AVI Movies (*.avi)|*.avi|QuickTime Movies (*.mov)|*.mov|All Files (*.*)|*.*|";
  std::filesystem::create_directories(dir_ / "shows");
  std::filesystem::create_directories(dir_ / "elsewhere");
  FileSpec target{};
  // The proposed file does not exist, but its folder does, and that is enough for the dialog to
  // start there. The last-used folder differs, so the recorded folder shows which one was taken.
  CopyToFixed(target.path, Path("shows/Trip.avi"));
  FileSpec last{};
  CopyToFixed(last.path, Path("elsewhere") + "/");
  (void)testing::TakeRealDialogsSeen();

  // "QuickTime" selects the filter whose name begins with it. The bare name "trip" then gets .mov
  // from that filter, although the call's default is .avi.
  testing::ActOnRealDialog(RealDialogAction::kAccept, "QuickTime", "trip");
  ASSERT_TRUE(ChooseSaveFile(&main, target, filter, ".avi", &last));
  EXPECT_EQ(FixedText(target.path), Path("shows/trip.mov"));

  // The default type keeps the default extension; a typed one is kept.
  testing::ActOnRealDialog(RealDialogAction::kAccept, "", "walk");
  ASSERT_TRUE(ChooseSaveFile(&main, target, filter, ".avi", &last));
  // The folder is still "shows" because the previous call left its result in target, and that is
  // what this dialog was offered.
  EXPECT_EQ(FixedText(target.path), Path("shows/walk.avi"));
  testing::ActOnRealDialog(RealDialogAction::kAccept, "All Files", "walk.mov");
  ASSERT_TRUE(ChooseSaveFile(&main, target, filter, ".avi", &last));
  EXPECT_EQ(FixedText(target.path), Path("shows/walk.mov"));

  const auto seen = testing::TakeRealDialogsSeen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].folder, Path("shows"));
  EXPECT_EQ(seen[0].ownerTitle, "Tavisk - Trip");
  // The last filter is passed as "(*.*)" and shown as "(*)", with its pattern appearing just once.
  EXPECT_EQ(seen[0].filters,
            (std::vector<std::string>{"AVI Movies (*.avi)", "QuickTime Movies (*.mov)",
                                      "All Files (*)"}));

  // Opening still starts in the folder last used.
  FileSpec open{};
  CopyToFixed(open.path, Path("shows/Trip.avi"));
  testing::ActOnRealDialog(RealDialogAction::kEscape);
  // The record proposes a file in "shows", but for opening the last-used folder wins, the reverse
  // of saving.
  EXPECT_FALSE(ChooseOpenFile(&main, &open, 1, filter, nullptr, &last, false));
  const auto opened = testing::TakeRealDialogsSeen();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].folder, Path("elsewhere"));
  EXPECT_EQ(testing::PendingRealDialogActions(), 0u);
}

// Message boxes and questions belong to the main window and carry the
// program's name when their caller gives no title.
TEST(RealBoxes, BoxesBelongToTheMainWindowAndAreTitled) {
  PlatformWindow main;
  ASSERT_TRUE(main.CreatePlatformWindow(nullptr, kStyleOverlapped));
  main.SetTitle("Tavisk - Trip");
  main.MoveWindow(PlatformRect{0, 0, 640, 480}, false);
  main.ShowPlatformWindow(kShowNormal);
  (void)testing::TakeRealDialogsSeen();
  testing::ActOnRealDialog(RealDialogAction::kEnter);
  // This call takes no title, so the box falls back to the program's name; the question below
  // brings its own.
  ShowMessageBox("Can't read image file", 3);
  testing::ActOnRealDialog(RealDialogAction::kEscape);
  EXPECT_EQ(AskYesNoCancel("Do you want to save this show?", "Exit Application"), -1);
  const auto seen = testing::TakeRealDialogsSeen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].title, "Tavisk");
  // The owner is recorded by its window title, which is why the main window was given one before
  // the boxes opened.
  EXPECT_EQ(seen[0].ownerTitle, "Tavisk - Trip");
  EXPECT_EQ(seen[1].title, "Exit Application");
  EXPECT_EQ(seen[1].ownerTitle, "Tavisk - Trip");
}

}  // namespace
}  // namespace tavisk
