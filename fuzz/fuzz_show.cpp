// Show-file parser on arbitrary bytes. Picture files named in the input are
// looked up like any path; messages about them are swallowed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/settings/settings.h"
#include "core/show/editing.h"
#include "core/show/show.h"
#include "core/showfile/show_file.h"
#include "core/util/messages.h"

namespace {

class QuietSink : public tavisk::MessageSink {
 public:
  void ShowMessage(const std::string&, long) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static tavisk::Show* show = [] {
    tavisk::SetMessageSink(&sink);
    tavisk::SetSettingsText("[Tavisk]\r\n");
    auto* created = new tavisk::Show;
    tavisk::CreateShow(*created);
    created->length = 2000;
    return created;
  }();
  static tavisk::PictureCache* pictures = new tavisk::PictureCache;
  tavisk::ShowFileContent content;
  if (tavisk::ParseShow(std::span<const uint8_t>(data, size), content)) {
    tavisk::ResetShow(*show);
    pictures->Reset();
    tavisk::ApplyShow(*show, content);
    tavisk::PlaceShowPictures(*show, *pictures, int(content.pictures.size()));
    (void)tavisk::TrimToLength(*show, show->length);
  }
  // Writing the parsed show again must hold as well.
  (void)tavisk::SerializeShow(*show);
  return 0;
}
