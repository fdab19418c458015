#include "host/vcl/dbgrids.h"

#include "host/db/clientdataset.h"
#include "host/db/field.h"
#include "host/db/messagetable.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"

#include <algorithm>

namespace {

// Messages of this unit, by key.
constexpr TMessageText kMessages[] = {
    {"DeleteRecord", "Excluir registro?"},
    {"NoCell", "{1}: não há célula na linha {2}, coluna {3}"},
    {"NoColumn", "{1}: não há coluna {2}"},
    {"NotInList", "{3}: \"{2}\" não é uma das opções da lista."},
    {"NotMasked", "{1}: \"{2}\" não está no formato {3}."},
    {"NoApplication", "{1}: não há aplicação para pedir a confirmação"},
};

std::string Msg(std::string_view key, std::initializer_list<std::string> args = {})
{
    return MessageText(kMessages, key, args);
}

TWord KeyCodeOf(char32_t ch)
{
    if (ch >= U'a' && ch <= U'z')
        return static_cast<TWord>(ch - U'a' + U'A');
    if ((ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9') || ch == U' ')
        return static_cast<TWord>(ch);
    return 0;
}

bool Editing(const TClientDataSet* ds) { return ds && (ds->State() == dsEdit || ds->State() == dsInsert); }

}  // namespace

// ---- TColumn ---------------------------------------------------------------------------

void TColumn::SetFieldName(const std::string& name)
{
    m_fieldName = name;
    m_grid.ColumnsChanged();
}

TField* TColumn::Field() const
{
    TClientDataSet* ds = m_grid.DataSet();
    return ds ? ds->FindField(m_fieldName) : nullptr;
}

void TColumn::SetTitleCaption(const std::string& caption)
{
    m_title = caption;
    m_grid.ColumnsChanged();
}

std::string TColumn::Title() const
{
    if (!m_title.empty())
        return m_title;
    if (TField* f = Field())
        return f->DisplayLabel();
    return m_fieldName;
}

void TColumn::SetReadOnly(bool value)
{
    m_readOnly = value;
    m_grid.ColumnsChanged();
}

void TColumn::SetVisible(bool value)
{
    m_visible = value;
    m_grid.ColumnsChanged();
}

void TColumn::SetButtonStyle(TColumnButtonStyle value)
{
    m_buttonStyle = value;
    m_grid.ColumnsChanged();
}

TEditorKind TColumn::EditorKind() const
{
    switch (m_buttonStyle) {
    case TColumnButtonStyle::cbsEllipsis: return TEditorKind::ekEllipsis;
    case TColumnButtonStyle::cbsAuto: return m_pickList.empty() ? TEditorKind::ekPlain : TEditorKind::ekPickList;
    case TColumnButtonStyle::cbsNone: break;
    }
    return TEditorKind::ekPlain;
}

std::string TColumn::PickListCaption(int index) const
{
    const auto i = static_cast<std::size_t>(index);
    if (index < 0 || i >= m_pickList.size())
        return {};
    return i < m_pickListCaptions.size() ? m_pickListCaptions[i] : m_pickList[i];
}

int TColumn::PickListIndex(const std::string& text) const
{
    for (std::size_t i = 0; i < m_pickList.size(); ++i)
        if (m_pickList[i] == text)
            return static_cast<int>(i);
    for (std::size_t i = 0; i < m_pickList.size() && i < m_pickListCaptions.size(); ++i)
        if (m_pickListCaptions[i] == text)
            return static_cast<int>(i);
    return -1;
}

bool TColumn::HasEditButton() const { return EditorKind() != TEditorKind::ekPlain; }

int TColumn::Index() const
{
    const auto& cols = m_grid.Columns();
    for (int i = 0; i < cols.Count(); ++i)
        if (&cols[i] == this)
            return i;
    return -1;
}

// ---- TDBGridColumns ------------------------------------------------------------------

TColumn& TDBGridColumns::operator[](int index) const
{
    if (index < 0 || index >= Count())
        throw EInvalidOperation(Msg("NoColumn", {m_grid.Name(), std::to_string(index)}));
    return *m_items[static_cast<std::size_t>(index)];
}

TColumn& TDBGridColumns::Add()
{
    if (m_default) {
        m_items.clear();
        m_default = false;
    }
    m_items.push_back(std::make_unique<TColumn>(m_grid));
    m_grid.ColumnsChanged();
    return *m_items.back();
}

void TDBGridColumns::Clear()
{
    m_items.clear();
    m_default = true;
    RebuildDefault();
    m_grid.ColumnsChanged();
}

void TDBGridColumns::RebuildDefault()
{
    if (!m_default)
        return;
    m_items.clear();
    TClientDataSet* ds = m_grid.DataSet();
    if (!ds)
        return;
    for (TField* f : ds->Fields()) {
        if (!f->Visible())
            continue;
        auto column = std::make_unique<TColumn>(m_grid);
        column->m_fieldName = f->FieldName();
        m_items.push_back(std::move(column));
    }
}

// ---- TDBGrid -----------------------------------------------------------------------------

TDBGrid::TDBGrid(TComponent* owner) : TWinControl(owner) { SetTabStop(true); }

TDBGrid::~TDBGrid()
{
    // Leave the data source quietly: no view notification from a grid being destroyed.
    OnViewChanged = TViewNotifier{};
    m_link.SetDataSource(nullptr);
}

void TDBGrid::SetDataSource(TDataSource* source)
{
    CloseEditor();
    m_link.SetDataSource(source);
}

void TDBGrid::SetOptions(TDBGridOptions options)
{
    if (options == m_options)
        return;
    m_options = options;
    if (m_editorOpen && !CanEditCell())
        CloseEditor();
    ViewChanged();
}

void TDBGrid::SetReadOnly(bool value)
{
    m_readOnly = value;
    if (m_editorOpen && !CanEditCell())
        CloseEditor();
    ViewChanged();
}

void TDBGrid::ColumnsChanged()
{
    if (m_columns.Count() > 0)
        m_selected = std::clamp(m_selected, 0, m_columns.Count() - 1);
    else
        m_selected = 0;
    ViewChanged();
}

void TDBGrid::SetSelectedIndex(int index)
{
    if (index < 0 || index >= m_columns.Count())
        throw EInvalidOperation(Msg("NoColumn", {Name(), std::to_string(index)}));
    if (index == m_selected)
        return;
    UpdateData();
    CloseUp();
    if (OnColExit)
        OnColExit(*this);
    m_selected = index;
    ViewChanged();
    if (OnColEnter)
        OnColEnter(*this);
}

TField* TDBGrid::SelectedField() const
{
    if (m_selected < 0 || m_selected >= m_columns.Count())
        return nullptr;
    return m_columns[m_selected].Field();
}

void TDBGrid::SetSelectedField(TField* field)
{
    if (!field)
        return;
    for (int i = 0; i < m_columns.Count(); ++i)
        if (m_columns[i].Visible() && m_columns[i].Field() == field) {
            SetSelectedIndex(i);
            return;
        }
}

int TDBGrid::RowCount() const
{
    TClientDataSet* ds = DataSet();
    return m_link.Active() && ds ? ds->RecordCount() : 0;
}

int TDBGrid::Row() const
{
    TClientDataSet* ds = DataSet();
    return m_link.Active() && ds ? ds->RecNo() : 0;
}

void TDBGrid::CheckCell(int row, int col) const
{
    if (row < 1 || row > RowCount() || col < 1 || col > m_columns.Count())
        throw EInvalidOperation(Msg("NoCell", {Name(), std::to_string(row), std::to_string(col)}));
}

std::string TDBGrid::CellText(int row, int col) const
{
    CheckCell(row, col);
    TField* field = m_columns[col - 1].Field();
    if (!field)
        return {};
    return DataSet()->DisplayTextAt(row - 1, *field);
}

std::string TDBGrid::ColumnTitle(int col) const
{
    if (col < 1 || col > m_columns.Count())
        throw EInvalidOperation(Msg("NoColumn", {Name(), std::to_string(col)}));
    return m_columns[col - 1].Title();
}

TEditorKind TDBGrid::EditorKind() const
{
    return CanEditCell() ? m_columns[m_selected].EditorKind() : TEditorKind::ekNone;
}

TAlignment TDBGrid::ColumnAlignment(int col) const
{
    if (col < 1 || col > m_columns.Count())
        throw EInvalidOperation(Msg("NoColumn", {Name(), std::to_string(col)}));
    const TField* field = m_columns[col - 1].Field();
    return field != nullptr ? field->Alignment() : TAlignment::taLeftJustify;
}

bool TDBGrid::CanEditCell() const
{
    if (!m_options.Contains(dgEditing) || m_readOnly || !m_link.Active())
        return false;
    if (m_selected < 0 || m_selected >= m_columns.Count())
        return false;
    const TColumn& column = m_columns[m_selected];
    TField* field = column.Field();
    return column.Visible() && !column.ReadOnly() && field && !field->ReadOnly() && !DataSet()->ReadOnly();
}

void TDBGrid::SelectAll()
{
    if (!m_editorOpen || m_editorSelected)
        return;
    m_editorSelected = true;
    ViewChanged();
}

void TDBGrid::OpenEditor(std::string text, bool typed)
{
    m_editorSelected = false;
    m_editorOpen = true;
    m_editorTyped = typed;
    m_editorText = std::move(text);
    ViewChanged();
}

void TDBGrid::CloseEditor()
{
    if (m_listOpen) {
        m_listOpen = false;
        m_listIndex = -1;
        if (!m_editorOpen)
            ViewChanged();
    }
    if (!m_editorOpen)
        return;
    m_editorOpen = false;
    m_editorTyped = false;
    m_editorSelected = false;
    m_editorText.clear();
    ViewChanged();
}

void TDBGrid::UpdateData()
{
    if (!m_editorOpen)
        return;
    if (!m_editorTyped || !CanEditCell()) {
        CloseEditor();
        return;
    }
    // A refused text keeps the editor open with what the user typed.
    EnterText(m_editorText);
}

bool TDBGrid::EnterText(const std::string& text)
{
    if (!CanEditCell())
        return false;
    TField& field = *SelectedField();
    std::string value = text;
    if (!field.EditMask().empty()) {
        TEditMask mask(field.EditMask());
        try {
            value = mask.Text(mask.Place(text));
        } catch (const EMaskError& e) {
            // The user reads the column's title and the mask, not the parser's words.
            throw EMaskError(Msg("NotMasked", {m_columns[m_selected].Title(), text, mask.Shown()}),
                             std::string(e.what()) + "; " + e.Detail());
        }
    }
    TClientDataSet& ds = *DataSet();
    if (!Editing(&ds))
        ds.Edit();
    try {
        field.SetText(value);
    } catch (...) {
        // A text that the field refuses stays in the editor, as typed, for correction.
        if (!m_editorOpen || m_editorText != text)
            OpenEditor(text, true);
        throw;
    }
    CloseEditor();
    return true;
}

bool TDBGrid::ChooseFromList(const std::string& text)
{
    if (!CanEditCell())
        return false;
    const TColumn& column = m_columns[m_selected];
    const int index = column.PickListIndex(text);
    if (index < 0)
        throw EInvalidOperation(Msg("NotInList", {Name(), text, column.Title()}));
    // The entry, not the caption, is what the field takes; copied, since the
    // handlers of the button may rebuild the list.
    const std::string entry = column.PickList()[static_cast<std::size_t>(index)];
    if (!m_listOpen)
        ClickEditButton();
    m_listOpen = false;
    return EnterText(entry);
}

bool TDBGrid::DropDown()
{
    if (EditorKind() != TEditorKind::ekPickList)
        return false;
    if (m_listOpen)
        return true;
    // A text typed so far is taken first, as a click elsewhere would take it.
    UpdateData();
    if (OnEditButtonClick)
        OnEditButtonClick(*this);
    if (EditorKind() != TEditorKind::ekPickList)
        return false;
    m_listOpen = true;
    // The keys start from the entry the cell holds.
    m_listIndex = m_columns[m_selected].PickListIndex(SelectedField()->Text());
    ViewChanged();
    return true;
}

void TDBGrid::SetPageRows(int rows) { m_pageRows = std::max(rows, 1); }

bool TDBGrid::ListKey(TWord key)
{
    const int count = static_cast<int>(m_columns[m_selected].PickList().size());
    switch (key) {
    case VK_DOWN: m_listIndex = std::min(m_listIndex + 1, count - 1); break;
    case VK_UP: m_listIndex = std::max(m_listIndex - 1, 0); break;
    case VK_HOME: m_listIndex = count > 0 ? 0 : -1; break;
    case VK_END: m_listIndex = count - 1; break;
    case VK_RETURN:
        if (m_listIndex >= 0 && m_listIndex < count)
            ChooseFromList(m_columns[m_selected].PickList()[static_cast<std::size_t>(m_listIndex)]);
        else
            CloseUp();
        return true;
    case VK_ESCAPE: CloseUp(); return true;
    default: return false;
    }
    ViewChanged();
    return true;
}

void TDBGrid::CloseUp()
{
    if (!m_listOpen)
        return;
    m_listOpen = false;
    m_listIndex = -1;
    ViewChanged();
}

void TDBGrid::EndEdit() { UpdateData(); }

bool TDBGrid::ClickEditButton()
{
    if (!CanEditCell() || !m_columns[m_selected].HasEditButton())
        return false;
    if (OnEditButtonClick)
        OnEditButtonClick(*this);
    return true;
}

bool TDBGrid::ClickCell(int row, int col)
{
    CheckCell(row, col);
    if (!Showing() || !EnabledInChain())
        return false;
    if (TForm* form = ParentForm(); form && !Focused()) {
        if (!form->FocusControl(*this) || !Focused())
            return false;
    }
    UpdateData();
    TClientDataSet& ds = *DataSet();
    if (ds.RecNo() != row)
        ds.SetRecNo(row);  // posts an edited row first; a failed post leaves the cursor
    SetSelectedIndex(col - 1);
    if (OnCellClick)
        OnCellClick(m_columns[col - 1]);
    return true;
}

void TDBGrid::KeyDown(TWord key, TShiftState shift)
{
    if (OnKeyDown)
        OnKeyDown(*this, key, shift);
    if (key == 0 || !m_link.Active())
        return;
    TClientDataSet& ds = *DataSet();
    if (m_listOpen && (shift & (ssAlt | ssCtrl)) == 0 && ListKey(key))
        return;
    if ((key == VK_DOWN && (shift & ssAlt) != 0) || key == VK_F4) {
        // The cell's list or its ellipsis; the row stays where it is.
        if (EditorKind() == TEditorKind::ekEllipsis)
            ClickEditButton();
        else
            DropDown();
        return;
    }
    switch (key) {
    case VK_DOWN:
        UpdateData();
        ds.Next();
        break;
    case VK_UP:
        UpdateData();
        ds.Prior();
        break;
    case VK_TAB:
        if (m_options.Contains(dgTabs))
            MoveColumn((shift & ssShift) ? -1 : 1, true);
        break;
    case VK_LEFT:
    case VK_RIGHT:
        if (!m_editorOpen)
            MoveColumn(key == VK_LEFT ? -1 : 1, false);
        break;
    case VK_HOME:
    case VK_END:
        if ((shift & ssCtrl) != 0) {
            UpdateData();
            key == VK_HOME ? ds.First() : ds.Last();
        } else if (!m_editorOpen) {
            MoveToEdgeColumn(key == VK_HOME);
        }
        break;
    case VK_PRIOR:
    case VK_NEXT:
        UpdateData();
        if (!ds.IsEmpty()) {
            const int target =
                std::clamp(ds.RecNo() + (key == VK_PRIOR ? -m_pageRows : m_pageRows), 1, ds.RecordCount());
            if (target != ds.RecNo())
                ds.SetRecNo(target);
        }
        break;
    case VK_RETURN:
    case VK_F2:
        if (m_editorOpen)
            UpdateData();
        else if (key == VK_RETURN && EditorKind() == TEditorKind::ekPickList)
            DropDown();
        else if (CanEditCell())
            OpenEditor(SelectedField()->Text(), false);
        break;
    case VK_ESCAPE:
        if (m_listOpen)
            CloseUp();
        else if (m_editorOpen && m_editorTyped)
            CloseEditor();
        else {
            CloseEditor();
            ds.Cancel();
        }
        break;
    case VK_DELETE:
        if (shift & ssCtrl)
            DeleteRow();
        break;
    default: break;
    }
}

void TDBGrid::KeyPress(char32_t ch)
{
    TWord key = KeyCodeOf(ch);
    if (OnKeyDown)
        OnKeyDown(*this, key, ssNone);
    if (OnKeyPress)
        OnKeyPress(*this, ch);
    if (ch == 0 || !CanEditCell())
        return;
    if (ch == 8) {
        if (m_editorOpen && m_editorSelected) {
            m_editorSelected = false;
            m_editorText.clear();
            m_editorTyped = true;
            ViewChanged();
        } else if (m_editorOpen && !m_editorText.empty()) {
            std::u32string text = Utf8Decode(m_editorText);
            text.pop_back();
            m_editorText = Utf8Encode(text);
            m_editorTyped = true;
            ViewChanged();
        }
        return;
    }
    if (ch < 0x20 || ch == 0x7F)
        return;
    // The record set goes into edit as the first character is taken, as the platform's.
    TClientDataSet& ds = *DataSet();
    if (!Editing(&ds))
        ds.Edit();
    if (!m_editorOpen || !m_editorTyped || m_editorSelected)
        OpenEditor(Utf8Encode(ch), true);
    else {
        m_editorText += Utf8Encode(ch);
        ViewChanged();
    }
}

void TDBGrid::TabKey(bool backward)
{
    // Past the last cell of the last row (or before the first of the first) the
    // focus leaves the grid, as it would leave any other control.
    TClientDataSet* ds = DataSet();
    if (m_link.Active() && ds != nullptr && m_options.Contains(dgTabs)) {
        const bool atEnd = backward ? ds->RecNo() <= 1 && EdgeColumn(true) >= m_selected
                                    : ds->RecNo() >= ds->RecordCount() && EdgeColumn(false) <= m_selected;
        if (atEnd) {
            if (TForm* form = ParentForm()) {
                UpdateData();
                form->SelectNext(this, !backward);
                return;
            }
        }
    }
    KeyDown(VK_TAB, backward ? ssShift : ssNone);
}

int TDBGrid::EdgeColumn(bool first) const
{
    const int count = m_columns.Count();
    for (int i = 0; i < count; ++i) {
        const int index = first ? i : count - 1 - i;
        if (m_columns[index].Visible())
            return index;
    }
    return m_selected;
}

void TDBGrid::MoveToEdgeColumn(bool first)
{
    if (m_columns.Count() > 0)
        SetSelectedIndex(EdgeColumn(first));
}

void TDBGrid::MoveColumn(int step, bool acrossRows)
{
    const int count = m_columns.Count();
    if (count == 0)
        return;
    int index = m_selected;
    for (int i = 0; i < count; ++i) {
        index += step;
        if (index < 0 || index >= count) {
            if (!acrossRows)
                return;
            TClientDataSet& ds = *DataSet();
            const bool atEnd = step > 0 ? ds.RecNo() >= ds.RecordCount() : ds.RecNo() <= 1;
            if (atEnd)
                return;
            UpdateData();
            step > 0 ? ds.Next() : ds.Prior();
            index = step > 0 ? 0 : count - 1;
        }
        if (m_columns[index].Visible()) {
            SetSelectedIndex(index);
            return;
        }
    }
}

void TDBGrid::DeleteRow()
{
    TClientDataSet& ds = *DataSet();
    if (m_readOnly || ds.ReadOnly() || ds.IsEmpty())
        return;
    if (m_options.Contains(dgConfirmDelete)) {
        if (!Application)
            throw EInvalidOperation(Msg("NoApplication", {Name()}));
        if (Application->Dialogs().Confirm(Msg("DeleteRecord")) != TModalResult::mrYes)
            return;
    }
    CloseEditor();
    ds.Delete();
}

void TDBGrid::DoExit()
{
    UpdateData();
    if (m_options.Contains(dgCancelOnExit)) {
        TClientDataSet* ds = DataSet();
        if (ds && ds->State() == dsInsert && !ds->Modified())
            ds->Cancel();
    }
    TWinControl::DoExit();
}

// ---- data link -----------------------------------------------------------------------

void TDBGrid::TGridDataLink::ActiveChanged()
{
    m_grid.CloseEditor();
    m_grid.m_columns.RebuildDefault();
    m_grid.ColumnsChanged();
}

void TDBGrid::TGridDataLink::StateChanged()
{
    if (!Editing(DataSet()))
        m_grid.CloseEditor();
    m_grid.ViewChanged();
}

void TDBGrid::TGridDataLink::DataSetChanged()
{
    m_grid.CloseEditor();
    m_grid.ViewChanged();
}

void TDBGrid::TGridDataLink::RecordChanged(TField* field)
{
    // A handler that writes the field being edited (a pick in a search dialog) is
    // what the cell shows now: the editor takes the field's text, and what was typed
    // before is no longer written over it.
    if (m_grid.m_editorOpen && field != nullptr && field == m_grid.SelectedField()) {
        m_grid.m_editorText = field->Text();
        m_grid.m_editorTyped = false;
    }
    m_grid.ViewChanged();
}

void TDBGrid::TGridDataLink::DataSetScrolled()
{
    m_grid.CloseEditor();
    m_grid.ViewChanged();
}

bool TDBGrid::TGridDataLink::FocusControl(TField& field)
{
    const auto& cols = m_grid.m_columns;
    for (int i = 0; i < cols.Count(); ++i) {
        if (!cols[i].Visible() || cols[i].Field() != &field)
            continue;
        if (m_grid.CanFocus() && !m_grid.Focused())
            m_grid.SetFocus();
        m_grid.SetSelectedIndex(i);
        return true;
    }
    return false;
}
