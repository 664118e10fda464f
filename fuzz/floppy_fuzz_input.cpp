/*
 * Checks the floppy message channel in two ways: the host reads an arbitrary image left by the
 * guest, or a message goes from each side to the other. The channel objects are made once and
 * reused, so each input also meets whatever state the earlier ones left in them.
 */
#include "fuzz/floppy_fuzz_input.h"

#include <string>

#include "floppy/floppy_io.h"
#include "fuzz/fuzz_support.h"

namespace {

using DorselNS::Dorsel;

constexpr size_t AREA_SIZE = 14335;
constexpr size_t IMAGE_SIZE = 28672;
// The area covers bytes 14335 to 28669; its control byte is the last one of the image, 28671.
constexpr size_t HOST_INPUT = 14335;    // the guest-to-host area
constexpr size_t HOST_INPUT_CONTROL = 28671;

std::string up_to_nul(const std::string& bytes) { return bytes.c_str(); }

// The image as the guest left it, and the host's side of it.
void fuzz_image_read_back(const std::string& image) {
  static REWRITTEN_FILE* const file = new REWRITTEN_FILE("left.img");
  static Dorsel* const host = [] {
    // F_NOCREATE needs an existing file, so a full-size zeroed image is written before the host
    // opens it.
    file->rewrite(std::string(IMAGE_SIZE, '\0'));
    return new Dorsel(file->path().c_str(), DorselNS::F_NORESET | DorselNS::F_NOCREATE);
  }();
  file->rewrite(image);
  // An earlier short image may have left an error on the host that would spoil this read too.
  host->clear_error();
  std::string text = "(unset)";
  const int got = host->receive(&text);
  // The area must be whole: 28669 bytes are too few, 28670 are enough, even though the control
  // byte at 28671 is then absent until the host writes it.
  if (image.size() < HOST_INPUT + AREA_SIZE) {
    fuzz_check(got < 0 && text == "(unset)", "a message read from a short image");
    fuzz_check(host->receive().empty(), "an old message read again from a short image");
    return;
  }
  const std::string area = image.substr(HOST_INPUT, AREA_SIZE);
  fuzz_check(got == static_cast<int>(text.size()) && text == up_to_nul(area),
             "the message is not the guest's area up to its NUL", text);
  // The guest is told the message was taken.
  char control = 'x';
  fuzz_check(host->stream.read_at(HOST_INPUT_CONTROL, &control, 1) && control == 0,
             "the control byte not lowered");
}

// What one side sends, the other receives: the first 14334 bytes, up to a NUL.
void fuzz_round_trip(const std::string& message) {
  struct SIDES {
    Dorsel host{"both.img", 0};
    Dorsel guest{"both.img", DorselNS::F_NORESET | DorselNS::F_NOCREATE | DorselNS::F_GUEST};
  };
  static SIDES* const sides = new SIDES;
  const std::string expected = up_to_nul(message.substr(0, AREA_SIZE - 1));
  for (int turn = 0; turn < 2; turn++) {
    Dorsel& from = turn == 0 ? sides->host : sides->guest;
    Dorsel& to = turn == 0 ? sides->guest : sides->host;
    // The count includes bytes after a NUL, the received text does not: ab, NUL, cd counts 5 and
    // arrives as ab. A message of 20000 bytes counts 14334.
    const int sent = from.send(message);
    fuzz_check(sent == static_cast<int>(message.size() < AREA_SIZE - 1 ? message.size()
                                                                      : AREA_SIZE - 1),
               "not the message's bytes placed");
    std::string got;
    fuzz_check(to.receive(&got) == static_cast<int>(got.size()) && got == expected,
               "a message changed on its way", got);
  }
}

}  // namespace

void fuzz_floppy_input(const uint8_t* data, size_t size) {
  const FUZZ_INPUT input = split_selector(data, size, 2);
  if (input.selector == 0) {
    fuzz_image_read_back(input.text);
  } else {
    fuzz_round_trip(input.text);
  }
}
