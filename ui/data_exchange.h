// Data exchange between a dialog's edit boxes and its integer fields.
//
// A dialog's DoDataExchange() lists its bindings once, and the same list serves both directions:
//
//     void CMyDlg::DoDataExchange(ui::DataExchange& dx) {
//         ui::DDX_Text(dx, IDC_WIDTH, m_nWidth);
//         ui::DDX_Text(dx, IDC_HEIGHT, m_nHeight);
//     }
//
// Dialog::UpdateData(false) writes the fields into the boxes; UpdateData(true) reads them back.
// Reading stops at the first box that does not hold an integer: the user is told
// "请输入一个整数。" (or, for a number beyond 32 bits, the range), that box gets the focus with its text selected, the later fields stay as
// they were and UpdateData() returns false. Fields read before the failing box keep their new
// values.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace ostrel::ui {

class Dialog;

// The message shown when an edit box does not hold an integer, and when it holds one beyond the
// range of the fields.
inline constexpr const char* kIntegerPrompt = "请输入一个整数。";
inline constexpr const char* kIntegerRangePrompt = "请输入一个 -2147483648 到 2147483647 之间的整数。";

struct ParsedInteger {
    std::optional<std::int32_t> value;  // empty when the text is refused
    bool outOfRange = false;            // refused because it is an integer beyond 32 bits
};

// Reads an integer the way the dialogs always have: blanks (spaces and tabs) around it, an
// optional sign, decimal digits and nothing else. A value beyond 32 bits is refused as out of
// range: a field that silently held another number than its box shows would mislead. A zero must
// be written as it is: "-0" and "+0" are refused, because a zero result that does not start with
// the digit 0 is taken as "nothing was read".
ParsedInteger ParseInteger(QStringView text);

// The text an integer field puts into its edit box.
QString FormatInteger(std::int32_t value);

class DataExchange {
public:
    DataExchange(Dialog& dialog, bool saveAndValidate);

    // True when reading the boxes into the fields, false when filling the boxes.
    bool SaveAndValidate() const { return saveAndValidate_; }
    // True once a box failed to read; every later exchange then does nothing.
    bool Failed() const { return failed_; }

    Dialog& GetDialog() const { return dialog_; }

    // Marks the exchange failed and puts the focus on control `id` with its text selected. The
    // caller has told the user why.
    void Fail(int id);

private:
    Dialog& dialog_;
    bool saveAndValidate_;
    bool failed_ = false;
};

// Exchanges edit box `id` with `value`. See the top of this file for what happens on bad text.
void DDX_Text(DataExchange& dx, int id, std::int32_t& value);

}  // namespace ostrel::ui
