// Start-up of the dictation dialog: window set-up, microphone check, status
// lines, model discovery with the record handed to the recognizer, help text.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop-app/marvane-dlg.h"
#include "tests/desktop-test-util.h"

namespace tovana {
namespace {

using test::BoxText;
using test::FakePortAudio;
using test::FakeRecognizer;
using test::ModelFolder;

// The fakes are process-wide, so SetUp clears what an earlier test left in them before a dialog
// exists. Member order matters: dlg_ is declared after toolkit_ and is therefore destroyed first,
// while the toolkit it points to still exists.
class DesktopDialog : public ::testing::Test {
 protected:
  void SetUp() override { test::ResetFakes(); }
  // Creates the window without entering a modal loop, so the test body can click and inspect it
  // directly. The microphone check has already run when this returns, so a different input device
  // must be set on the fake beforehand. The fixture keeps ownership of the returned pointer.
  CMarvaneDlg *Open() {
    dlg_ = std::make_unique<CMarvaneDlg>(&toolkit_, FakePortAudio::Api(), FakeRecognizer::Api());
    dlg_->Create();
    return dlg_.get();
  }
  ui::HeadlessToolkit toolkit_;
  std::unique_ptr<CMarvaneDlg> dlg_;
};

// Box text after a successful microphone check. The name is the fake's default, so a test that
// changes the device spells out its own line.
constexpr const char *kDeviceLine = "\r\nSelected device Fake Microphone";

TEST_F(DesktopDialog, InitSetsTitleIconsAndNamesTheMicrophone) {
  Open();
  ui::HeadlessDialog *d = toolkit_.dialog();
  EXPECT_EQ(WideToUtf8(d->Title()), "Real-time speech recogntion with Tovana");
  ASSERT_NE(d->icon(true), nullptr);
  ASSERT_NE(d->icon(false), nullptr);
  EXPECT_EQ(d->icon(true)->id, kIdMainFrameIcon);
  EXPECT_EQ(d->icon(false)->id, kIdMainFrameIcon);
  // Compares addresses: the drag icon must be the very object MainFrameIcon() returns, not an
  // equal copy.
  EXPECT_EQ(&dlg_->OnQueryDragIcon(), &MainFrameIcon());
  // The first line of the box stays empty: every status line starts with CR LF.
  EXPECT_EQ(BoxText(&toolkit_), kDeviceLine);
  EXPECT_TRUE(test::StartEnabled(&toolkit_));
  EXPECT_EQ(FakePortAudio::Get().Record().device_count_calls, 1);
  EXPECT_EQ(test::ControlText(&toolkit_, kIdStartStop), "Start");
  EXPECT_EQ(test::ControlText(&toolkit_, kIdExit), "Exit");
}

TEST_F(DesktopDialog, WithoutInputDeviceStartIsDisabled) {
  // With paNoDevice the fake counts zero devices and gives out no device information.
  FakePortAudio::Get().SetDefaultInput(paNoDevice, "");
  Open();
  EXPECT_EQ(BoxText(&toolkit_), "\r\nNo default input device found!");
  EXPECT_FALSE(test::StartEnabled(&toolkit_));
  // Click returns false because the button is disabled; the zero create calls below confirm that
  // nothing was started.
  EXPECT_FALSE(toolkit_.dialog()->Click(kIdStartStop));
  EXPECT_EQ(FakeRecognizer::Get().Record().create_calls, 0);
}

TEST_F(DesktopDialog, StatusLinesAppendAtTheEndWithTheCaretAfterThem) {
  // A UTF-8 device name shows decoded; bytes that do not decode show as U+FFFD.
  FakePortAudio::Get().SetDefaultInput(3, "Micro \xC3\xA9t\xFF");
  Open();
  dlg_->AppendStatusLine("one");
  dlg_->AppendStatusLine("two \xE2\x82\xAC");
  auto *box = toolkit_.dialog()->Control(kIdTextBox);
  EXPECT_EQ(box->GetText(), u"\r\nSelected device Micro \u00e9t\ufffd\r\none\r\ntwo \u20ac");
  // Start and end both equal to the length mean an empty selection, that is, a caret behind the
  // last character.
  EXPECT_EQ(box->edit().sel_start(), box->edit().length());
  EXPECT_EQ(box->edit().sel_end(), box->edit().length());
}

TEST_F(DesktopDialog, ExitAndCloseBoxEndTheModalLoop) {
  // Not built through Open(), because DoModal creates the window itself.
  dlg_ = std::make_unique<CMarvaneDlg>(&toolkit_, FakePortAudio::Api(), FakeRecognizer::Api());
  toolkit_.SetModalDriver([](ui::HeadlessToolkit *, ui::HeadlessDialog *d) {
    EXPECT_TRUE(d->shown());
    EXPECT_TRUE(d->Click(kIdExit));
  });
  EXPECT_EQ(dlg_->DoModal(), ui::kIdCancel);
  EXPECT_EQ(toolkit_.dialog(), nullptr);  // the window is gone

  toolkit_.SetModalDriver(nullptr);  // no clicks: the close box ends it
  // The same dialog object runs a second time, so DoModal must be able to create a fresh window
  // after the first one was destroyed.
  EXPECT_EQ(dlg_->DoModal(), ui::kIdCancel);
}

// A horizontal unit is 6/4 pixels and a vertical one 13/8, rounded to the nearest pixel with
// halves going up. For the text box, 7 x 1.5 = 10.5 gives 11, 41 x 1.625 = 66.625 gives 67, 595 x
// 1.5 = 892.5 gives 893, and 320 x 1.625 is exactly 520.
TEST(DesktopDialogUnits, MapToPixelsLikeTheEightPointDialogFont) {
  const auto &t = MarvaneDialogTemplate();
  EXPECT_EQ(ui::DialogUnitsToPixelsX(t.width), 914);  // 913.5 rounds up
  EXPECT_EQ(ui::DialogUnitsToPixelsY(t.height), 598);
  // ASSERT stops the test here on a wrong count, since the lines below index the controls.
  ASSERT_EQ(t.controls.size(), 3u);
  const auto &box = t.controls[2];
  ASSERT_EQ(box.id, kIdTextBox);
  ui::PixelRect r = ui::ToPixels(box);  // 7, 41, 595 x 320 units
  EXPECT_EQ(r.x, 11);
  EXPECT_EQ(r.y, 67);
  EXPECT_EQ(r.width, 893);
  EXPECT_EQ(r.height, 520);
  EXPECT_EQ(ui::ToPixels(t.controls[0]).height, 23);  // 14 units
  // 8 points at 96 dots per inch are 8 x 96 / 72 = 10.67 pixels, which rounds to 11.
  EXPECT_EQ(ui::PointsToPixels(t.font_points), 11);
}

// ---- Model discovery ----

const std::map<std::string, std::string> kTransducerStrings = {
    {"model_config.transducer.encoder", "./encoder.onnx"},
    {"model_config.transducer.decoder", "./decoder.onnx"},
    {"model_config.transducer.joiner", "./joiner.onnx"},
    {"model_config.tokens", "./tokens.txt"},
    {"model_config.provider", "cpu"},
    {"decoding_method", "greedy_search"},
};

// Expected string fields when the Paraformer files are chosen. The fake leaves null strings out of
// its map and the test compares whole maps, so the absence of transducer entries here also demands
// that those fields stay null.
std::map<std::string, std::string> ParaformerStrings(const std::string &encoder,
                                                     const std::string &decoder) {
  return {
      {"model_config.paraformer.encoder", encoder},
      {"model_config.paraformer.decoder", decoder},
      {"model_config.tokens", "./tokens.txt"},
      {"model_config.provider", "cpu"},
      {"decoding_method", "greedy_search"},
  };
}

// One folder content and what the dialog must make of it. The entries in dirs are directories
// bearing a model file's name, which must not pass for the file.
struct DiscoveryCase {
  const char *name;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  // Makes the fake return null after it has recorded the configuration, so creates can be true
  // although no recognizer results.
  bool create_fails;
  std::string lines;  // status lines after the device line
  bool creates;       // the recognizer was asked for
  std::map<std::string, std::string> strings;  // of the record, when asked
  bool start_enabled;
};

// The table below copies these constants during start-up, and initialization follows the order of
// definition, so they have to stay above it. The help wording itself is checked against a literal
// in HelpTextIsShownWholeAndDisablesStart.
const std::string kHelp = "\r\n" + ModelHelpText();
const std::string kTransducerFailed =
    "\r\nFailed to create a recognizer from the transducer files! They may not be a streaming "
    "transducer model this build supports, or tokens.txt may not match it; the terminal shows "
    "the details. Replace them and press Start to try again.";

// A Paraformer encoder file decides which family is looked for: with one present, missing files
// are reported under Paraformer names; without one, the transducer names are used even if
// paraformer-decoder.onnx exists. The int8 file is preferred separately for encoder and decoder,
// so mixed pairs are valid. A missing file shows the help and disables Start, whereas a failed
// creation shows no help and leaves Start enabled for another try.
const DiscoveryCase kDiscoveryCases[] = {
    {"Empty", {}, {}, false,
     "\r\n./encoder.onnx does not exist!\r\n./decoder.onnx does not exist!"
     "\r\n./joiner.onnx does not exist!\r\n./tokens.txt does not exist!" + kHelp,
     false, {}, false},
    {"OnlyDecoderAndTokens", {"decoder.onnx", "tokens.txt"}, {}, false,
     "\r\n./encoder.onnx does not exist!\r\n./joiner.onnx does not exist!" + kHelp, false, {},
     false},
    {"NoTokens", {"encoder.onnx", "decoder.onnx", "joiner.onnx"}, {}, false,
     "\r\n./tokens.txt does not exist!" + kHelp, false, {}, false},
    {"Transducer", test::TransducerFiles(), {}, false, "", true, kTransducerStrings, true},
    {"DirectoryIsNoModel", {"decoder.onnx", "joiner.onnx", "tokens.txt"}, {"encoder.onnx"}, false,
     "\r\n./encoder.onnx does not exist!" + kHelp, false, {}, false},
    {"ParaformerWinsOverTransducer",
     {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "paraformer-encoder.onnx",
      "paraformer-decoder.onnx"},
     {}, false, "", true,
     ParaformerStrings("./paraformer-encoder.onnx", "./paraformer-decoder.onnx"), true},
    {"Int8PreferredForEach",
     {"paraformer-encoder.onnx", "paraformer-encoder.int8.onnx", "paraformer-decoder.onnx",
      "paraformer-decoder.int8.onnx", "tokens.txt"},
     {}, false, "", true,
     ParaformerStrings("./paraformer-encoder.int8.onnx", "./paraformer-decoder.int8.onnx"), true},
    {"Int8EncoderPlainDecoder",
     {"paraformer-encoder.int8.onnx", "paraformer-decoder.onnx", "tokens.txt"}, {}, false, "",
     true, ParaformerStrings("./paraformer-encoder.int8.onnx", "./paraformer-decoder.onnx"),
     true},
    {"ParaformerMissingDecoderAndTokens", {"paraformer-encoder.int8.onnx"}, {}, false,
     "\r\n./paraformer-decoder.onnx does not exist!\r\n./tokens.txt does not exist!" + kHelp,
     false, {}, false},
    {"ParaformerDirectoryIsNoModel", {"paraformer-decoder.onnx", "tokens.txt"},
     {"paraformer-encoder.onnx"}, false,
     "\r\n./encoder.onnx does not exist!\r\n./decoder.onnx does not exist!"
     "\r\n./joiner.onnx does not exist!" + kHelp,
     false, {}, false},
    // Creation failing inside the library: the window says so, Start stays.
    {"TransducerCreateFails", test::TransducerFiles(), {}, true, kTransducerFailed, true,
     kTransducerStrings, true},
    {"ParaformerCreateFails", {"paraformer-encoder.onnx", "paraformer-decoder.onnx", "tokens.txt"},
     {}, true,
     "\r\nFailed to create a recognizer from the Paraformer files! The terminal shows the "
     "details.",
     true, ParaformerStrings("./paraformer-encoder.onnx", "./paraformer-decoder.onnx"), true},
};

// Test names carry the case names; the records themselves are not printed.
void PrintTo(const DiscoveryCase &c, std::ostream *os) { *os << c.name; }

// DesktopDialog already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class DesktopDiscovery : public DesktopDialog,
                         public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DesktopDiscovery, StatusLinesAndRecord) {
  const DiscoveryCase &c = GetParam();
  // Must be in place before CreateRecognizer, which looks for the files under relative paths such
  // as ./encoder.onnx.
  ModelFolder folder(c.files, c.dirs);
  FakeRecognizer::Get().SetCreateFails(c.create_fails);
  Open();
  dlg_->CreateRecognizer();

  // Compares the whole box, so an extra or reordered message fails just as a missing one does.
  EXPECT_EQ(BoxText(&toolkit_), kDeviceLine + c.lines);
  EXPECT_EQ(test::StartEnabled(&toolkit_), c.start_enabled);
  auto record = FakeRecognizer::Get().Record();
  EXPECT_EQ(record.create_calls, c.creates ? 1 : 0);
  if (c.creates) {
    EXPECT_EQ(record.config_strings, c.strings);
  }
  // A null result from the library must leave recognizer() null; a handle is held just when
  // creation was asked for and succeeded.
  EXPECT_EQ(dlg_->recognizer() != nullptr, c.creates && !c.create_fails);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Folders, DesktopDiscovery, ::testing::ValuesIn(kDiscoveryCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DesktopDialog, RecordCarriesTheDictationSettingsAndZeroElsewhere) {
  ModelFolder folder(test::TransducerFiles());
  Open();
  dlg_->CreateRecognizer();
  // Binding a reference to a member of the returned temporary keeps the whole record alive until
  // the test ends. Only numbers are read here; the string fields are pointers supplied by the
  // caller, and DesktopDiscovery checks them through config_strings.
  const TovanaOnlineRecognizerConfig &c = FakeRecognizer::Get().Record().config;
  EXPECT_EQ(c.feat_config.sampling_rate, 16000);
  EXPECT_EQ(c.feat_config.feature_dim, 80);
  EXPECT_EQ(c.model_config.num_threads, 1);
  EXPECT_EQ(c.model_config.debug, 0);
  EXPECT_EQ(c.model_config.tokens_buf_size, 0);
  EXPECT_EQ(c.max_active_paths, 4);
  EXPECT_EQ(c.enable_endpoint, 1);
  EXPECT_FLOAT_EQ(c.rule1_min_trailing_silence, 1.2f);
  EXPECT_FLOAT_EQ(c.rule2_min_trailing_silence, 0.8f);
  EXPECT_FLOAT_EQ(c.rule3_min_utterance_length, 300.0f);
  EXPECT_EQ(c.hotwords_score, 0.0f);
  EXPECT_EQ(c.ctc_fst_decoder_config.max_active, 0);
  EXPECT_EQ(c.blank_penalty, 0.0f);
  EXPECT_EQ(c.hotwords_buf_size, 0);
}

TEST_F(DesktopDialog, HelpTextIsShownWholeAndDisablesStart) {
  ModelFolder folder;
  Open();
  dlg_->ShowModelHelp();
  // Written out in full instead of calling ModelHelpText(), so a change of wording has to be made
  // here as well.
  const std::string help =
      "\r\n"
      "Please go to\r\n"
      "README.md#models \r\n"
      "to download a streaming model, i.e., an online model.\r\n"
      "You need to rename them after downloading\r\n"
      "\r\n"
      "It supports both transducer and paraformer models.\r\n"
      "\r\n"
      "We give two examples below to show you how to download models\r\n"
      "\r\n"
      "(1) Transducer\r\n"
      "\r\n"
      "README.md#models\r\n"
      "\r\n"
      "wget $MODEL_URL/encoder-epoch-12-avg-4-chunk-16-left-128.onnx\r\n"
      "wget $MODEL_URL/decoder-epoch-12-avg-4-chunk-16-left-128.onnx\r\n"
      "wget $MODEL_URL/joiner-epoch-12-avg-4-chunk-16-left-128.onnx\r\n"
      "wget $MODEL_URL/tokens.txt\r\n"
      "\r\n"
      "Now rename them.\r\n"
      "mv encoder-epoch-12-avg-4-chunk-16-left-128.onnx encoder.onnx\r\n"
      "mv decoder-epoch-12-avg-4-chunk-16-left-128.onnx decoder.onnx\r\n"
      "mv joiner-epoch-12-avg-4-chunk-16-left-128.onnx joiner.onnx\r\n"
      "\r\n"
      "(2) Paraformer\r\n"
      "\r\n"
      "wget $PARAFORMER_URL/encoder.int8.onnx\r\n"
      "wget $PARAFORMER_URL/decoder.int8.onnx\r\n"
      "wget $PARAFORMER_URL/tokens.txt\r\n"
      "\r\n"
      "Now rename them.\r\n"
      "mv encoder.int8.onnx paraformer-encoder.onnx\r\n"
      "mv decoder.int8.onnx paraformer-decoder.onnx\r\n"
      "\r\n"
      "That's it!\r\n";
  // The help begins with a CR LF of its own and gets another as a status line, which leaves an
  // empty line after the device line.
  EXPECT_EQ(BoxText(&toolkit_), std::string(kDeviceLine) + "\r\n" + help);
  EXPECT_FALSE(test::StartEnabled(&toolkit_));
}

TEST_F(DesktopDialog, FailedCreationKeepsStartAndTheNextClickTriesAgain) {
  ModelFolder folder(test::TransducerFiles());
  FakeRecognizer::Get().SetCreateFails(true);
  Open();
  // Start without a recognizer shows these two lines ahead of the outcome of the creation.
  const std::string wait =
      "\r\nCreating recognizer...\r\nIt will take several seconds. Please wait";
  ASSERT_TRUE(toolkit_.dialog()->Click(kIdStartStop));
  EXPECT_EQ(BoxText(&toolkit_), kDeviceLine + wait + kTransducerFailed);
  EXPECT_TRUE(test::StartEnabled(&toolkit_));
  EXPECT_EQ(test::ControlText(&toolkit_, kIdStartStop), "Start");
  // The microphone stream is not opened when there is no recognizer to feed.
  EXPECT_EQ(FakePortAudio::Get().Record().open_calls, 0);

  ASSERT_TRUE(toolkit_.dialog()->Click(kIdStartStop));
  EXPECT_EQ(FakeRecognizer::Get().Record().create_calls, 2);
  // The second attempt appends its messages; those of the first stay in the box.
  EXPECT_EQ(BoxText(&toolkit_), kDeviceLine + wait + kTransducerFailed + wait + kTransducerFailed);
}

// ---- UTF-8 to UTF-16 ----

struct Utf8Case {
  const char *name;
  std::string utf8;
  std::u16string utf16;  // expected; ignored when invalid
  bool valid;
};

// Valid rows fix the result and invalid ones must be rejected. F0 9F 98 80 is U+1F600: less
// 0x10000 that leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give
// DE00. Overlong forms decode to their value, so E0 81 81 gives 0x41, "A". Encoded surrogates (ED
// A0 80 is U+D800) and values past U+10FFFF (F4 90 80 80 is 0x110000) fail. The expected NUL needs
// the count constructor because u"\0" would convert to an empty string.
const Utf8Case kUtf8Cases[] = {
    {"Empty", "", u"", true},
    {"Ascii", "Hi there!", u"Hi there!", true},
    {"TwoBytes", "\xC3\xA9", u"\u00e9", true},
    {"ThreeBytes", "\xE2\x82\xAC", u"\u20ac", true},
    {"FourBytesBecomeASurrogatePair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", true},
    {"LargestCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},
    {"OverlongNul", std::string("\xC0\x80", 2), std::u16string(1, u'\0'), true},
    {"OverlongThreeBytes", "\xE0\x81\x81", u"A", true},
    {"Mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", u"a\u00e9\u20ac\xD83D\xDE00z", true},
    {"StrayContinuation", "a\x80", u"", false},
    {"LeadAboveF7", "\xF8\x88\x80\x80\x80", u"", false},
    {"TruncatedAtEnd", "\xE2\x82", u"", false},
    {"BadContinuation", "\xC3\x28", u"", false},
    {"Surrogate", "\xED\xA0\x80", u"", false},
    {"AboveU10FFFF", "\xF4\x90\x80\x80", u"", false},
    {"LeadF7TooLarge", "\xF7\xBF\xBF\xBF", u"", false},
};

// GoogleTest picks this overload when it prints a parameter, so the name appears instead of the
// strings, several of which are not valid UTF-8.
void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.name; }

class DesktopUtf8ToWide : public ::testing::TestWithParam<Utf8Case> {};

// On valid input the strict and the replacing conversion must agree; on invalid input the strict
// one throws and the replacing one still returns text.
TEST_P(DesktopUtf8ToWide, ConvertsOrFails) {
  const Utf8Case &c = GetParam();
  if (c.valid) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.utf16);
    EXPECT_EQ(Utf8ToWideOrReplace(c.utf8), c.utf16);
  } else {
    // A try block rather than EXPECT_THROW, so that the message can be checked too.
    try {
      Utf8ToWide(c.utf8);
      ADD_FAILURE() << "no error";
    } catch (const std::range_error &e) {
      EXPECT_STREQ(e.what(), "not a UTF-8 string");
    }
    std::u16string shown = Utf8ToWideOrReplace(c.utf8);
    // Asks for at least one replacement character; how many there are, and what surrounds them, is
    // left open.
    EXPECT_NE(shown.find(u'\ufffd'), std::u16string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DesktopUtf8ToWide, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DesktopWideToUtf8, RoundTripsAndReplacesLoneSurrogates) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  // The last but one character is a surrogate pair in UTF-16, so the way back has to join both
  // halves into one four-byte sequence.
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  // The high surrogate lacks its low half and becomes U+FFFD, which is EF BF BD in UTF-8, while
  // its neighbours survive. The escape ends before y because y is not a hexadecimal digit.
  EXPECT_EQ(WideToUtf8(u"x\xD83Dy"), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace tovana
