#pragma once
// The data grid: the rows of a data source's record set in columns, with a cell
// editor, and the user actions that a view or a scenario runner forwards.
//
// Rows and columns of the user actions and of the display are 1-based (row n is
// the record set's row n, column c is Columns()[c - 1]); SelectedIndex is 0-based
// as the platform's.
//
// User actions, each one fixed sequence:
//   ClickCell(row, col)  focus to the grid (its form's exit/enter events; a refused
//                        move ends the click); the open editor is written to its
//                        field; the record set moves to row (posting an edited row
//                        first: if that post fails the grid stays on the edited row
//                        and the exception travels on); the column is selected
//                        (OnColExit, OnColEnter) if it changed; OnCellClick(column).
//   KeyDown(key, shift)  OnKeyDown(sender, key, shift), then, unless the handler set
//                        key to 0, the grid's own handling:
//                          Down / Up      write the editor, Next / Prior (the record
//                                         set posts an edited row; Down on the last
//                                         row appends nothing)
//                          Tab / Shift+Tab (dgTabs) next / previous visible column,
//                                         across rows at the ends
//                          Left / Right   previous / next column (editor closed)
//                          Home / End     first / last visible column (editor closed)
//                          Ctrl+Home / Ctrl+End  first / last row (editor written)
//                          PgUp / PgDn    PageRows rows up / down (editor written)
//                          Enter / F2     open the editor on an editable cell (Enter
//                                         on a cell whose editor is a list opens
//                                         the list); with the editor open: write it
//                                         and close it
//                          Alt+Down / F4  the cell's list (DropDown) or, on an
//                                         ellipsis cell, its button (ClickEditButton)
//                        While the list is open, Up / Down move through its entries
//                        (ListIndex), Home / End to the first / last, Enter picks the
//                        entry reached (ChooseFromList), Escape closes it.
//                          Escape         editor with typed text: drop the text;
//                                         otherwise cancel the record set's edit
//                          Ctrl+Delete    dgConfirmDelete: ask "Excluir registro?";
//                                         on Yes (or without the option) Delete
//   KeyPress(ch)         a typed character: OnKeyDown with its key code (letters and
//                        digits: their upper-case code, others 0), OnKeyPress(sender,
//                        ch) — a handler that sets ch to 0 discards it —, then on an
//                        editable cell the editor opens (replacing the cell's text)
//                        and takes the character, putting the record set into edit;
//                        8 is backspace.
//   EnterText(text)      on an editable cell: the record set into edit, text (under
//                        the field's edit mask, if it has one) written through the
//                        field's SetText (so its OnSetText), editor closed; a text
//                        that the field refuses stays in the open editor, as typed,
//                        and the error travels on. Nothing (false) on a closed cell.
//   ChooseFromList(text) on an editable cell with a pick list: the drop-down button
//                        (ClickEditButton) unless the list is open already, then
//                        EnterText(entry), the entry that text names (itself or its
//                        caption); a text that names no entry is refused with
//                        EInvalidOperation, changing nothing.
//   DropDown()           on a cell whose editor is a list (EditorKind ekPickList): the
//                        open editor written first, OnEditButtonClick, the list open
//                        (ListOpen) until an entry is chosen, CloseUp, or the cell changes.
//   ClickEditButton()    OnEditButtonClick, when the selected cell is editable and
//                        has a button: an ellipsis, or the drop-down of a pick list.
//   EndEdit()            the open editor ended as Enter ends it (the form runs it
//                        before commands, see TForm::EndEdit).
// A cell is editable (CanEditCell) when the grid has dgEditing and is not
// read-only, and the column, its field and the record set are not read-only. Its
// editor (EditorKind) is a line with an ellipsis button for a cbsEllipsis column, a
// drop-down list for a cbsAuto column with a pick list, else a plain line; views
// draw the editor that EditorKind names and nothing over a closed cell.
//
// Display: RowCount, CellText (through TClientDataSet::DisplayTextAt: the drawn row
// is the active record for the get-text handlers, the cursor does not move, no
// event fires), ColumnTitle (the column's title, else the field's label).
// The grid is a data link of its data source; asked to focus a field that one of
// its visible columns shows (TField::FocusControl), it takes the focus and selects
// that column. A field written while its cell's editor is open (a handler, a search
// pick) shows in the editor, replacing what was typed.

#include "host/db/datasource.h"
#include "host/db/field.h"
#include "host/vcl/controls.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TClientDataSet;
class TDBGrid;
class TField;

enum TDBGridOption : unsigned {
    dgEditing = 1u << 0,
    dgAlwaysShowEditor = 1u << 1,
    dgTitles = 1u << 2,
    dgIndicator = 1u << 3,
    dgColumnResize = 1u << 4,
    dgColLines = 1u << 5,
    dgRowLines = 1u << 6,
    dgTabs = 1u << 7,
    dgRowSelect = 1u << 8,
    dgAlwaysShowSelection = 1u << 9,
    dgConfirmDelete = 1u << 10,
    dgCancelOnExit = 1u << 11,
    dgMultiSelect = 1u << 12,
};

/// A set of grid options: grid.SetOptions(grid.Options() + dgEditing).
class TDBGridOptions {
public:
    constexpr TDBGridOptions() = default;
    constexpr TDBGridOptions(std::initializer_list<TDBGridOption> options)
    {
        for (TDBGridOption o : options)
            m_bits |= o;
    }
    constexpr bool Contains(TDBGridOption option) const { return (m_bits & option) != 0; }
    constexpr TDBGridOptions operator+(TDBGridOption option) const { return FromBits(m_bits | option); }
    constexpr TDBGridOptions operator-(TDBGridOption option) const { return FromBits(m_bits & ~unsigned(option)); }
    constexpr bool operator==(const TDBGridOptions&) const = default;

private:
    static constexpr TDBGridOptions FromBits(unsigned bits)
    {
        TDBGridOptions o;
        o.m_bits = bits;
        return o;
    }
    unsigned m_bits = 0;
};

/// The platform's default options of a new grid.
inline constexpr TDBGridOptions kDefaultGridOptions{dgEditing,  dgTitles, dgIndicator,     dgColumnResize, dgColLines,
                                                    dgRowLines, dgTabs,   dgConfirmDelete, dgCancelOnExit};

enum class TColumnButtonStyle { cbsAuto, cbsEllipsis, cbsNone };

/// The editor of the selected cell, as views draw it (see the top of this file).
enum class TEditorKind { ekNone, ekPlain, ekPickList, ekEllipsis };

/// One column of a grid: the field it shows and how.
class TColumn {
public:
    explicit TColumn(TDBGrid& grid) : m_grid(grid) {}

    const std::string& FieldName() const { return m_fieldName; }
    void SetFieldName(const std::string& name);
    /// The field of that name in the grid's record set, or null.
    TField* Field() const;

    /// The title set for the column ("" when none: the field's label shows).
    const std::string& TitleCaption() const { return m_title; }
    void SetTitleCaption(const std::string& caption);
    /// The title shown: TitleCaption, else the field's label, else the field name.
    std::string Title() const;

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value);
    bool Visible() const { return m_visible; }
    void SetVisible(bool value);
    TColumnButtonStyle ButtonStyle() const { return m_buttonStyle; }
    void SetButtonStyle(TColumnButtonStyle value);
    /// Entries of the cell's drop-down; change it freely (views read it when they open the list).
    std::vector<std::string>& PickList() { return m_pickList; }
    const std::vector<std::string>& PickList() const { return m_pickList; }
    /// What the drop-down shows for each entry of PickList, in the same order (the
    /// entry itself is what a pick writes to the field); empty, or shorter than the
    /// list: the entries without a caption show themselves.
    std::vector<std::string>& PickListCaptions() { return m_pickListCaptions; }
    const std::vector<std::string>& PickListCaptions() const { return m_pickListCaptions; }
    /// The caption of entry index (0-based) of PickList.
    std::string PickListCaption(int index) const;
    /// The entry of PickList that text names, as an entry or as its caption; -1 when none.
    int PickListIndex(const std::string& text) const;
    /// The editor of the column's cells when they can be edited: ekEllipsis for
    /// cbsEllipsis, ekPickList for cbsAuto with a pick list, else ekPlain (never
    /// ekNone; whether a cell can be edited is the grid's, see TDBGrid::EditorKind).
    TEditorKind EditorKind() const;
    /// The cell shows a button: an ellipsis, or (cbsAuto) the drop-down of a non-empty pick list.
    bool HasEditButton() const;
    /// 0-based position among the grid's columns.
    int Index() const;

private:
    friend class TDBGridColumns;
    TDBGrid& m_grid;
    std::string m_fieldName;
    std::string m_title;
    bool m_readOnly = false;
    bool m_visible = true;
    TColumnButtonStyle m_buttonStyle = TColumnButtonStyle::cbsAuto;
    std::vector<std::string> m_pickList;
    std::vector<std::string> m_pickListCaptions;
};

/// The columns of a grid. While none was added, the grid shows one default column
/// per visible field of its record set (rebuilt when the record set opens).
class TDBGridColumns {
public:
    explicit TDBGridColumns(TDBGrid& grid) : m_grid(grid) {}

    int Count() const { return static_cast<int>(m_items.size()); }
    TColumn& operator[](int index) const;
    /// Adds a column at the end; from then on the columns are the ones added.
    TColumn& Add();
    void Clear();
    /// The columns are the default ones (no column was added).
    bool IsDefault() const { return m_default; }

private:
    friend class TDBGrid;
    void RebuildDefault();

    TDBGrid& m_grid;
    std::vector<std::unique_ptr<TColumn>> m_items;
    bool m_default = true;
};

/// A grid over a data source (see the top of this file).
class TDBGrid : public TWinControl {
public:
    explicit TDBGrid(TComponent* owner);
    ~TDBGrid() override;

    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* source);
    /// The record set behind the data source, or null.
    TClientDataSet* DataSet() const { return m_link.DataSet(); }

    TDBGridColumns& Columns() { return m_columns; }
    const TDBGridColumns& Columns() const { return m_columns; }
    TDBGridOptions Options() const { return m_options; }
    void SetOptions(TDBGridOptions options);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value);

    /// 0-based index of the selected column.
    int SelectedIndex() const { return m_selected; }
    /// Selects a column (OnColExit, OnColEnter when it changes; the open editor
    /// is written first). Throws EInvalidOperation out of range.
    void SetSelectedIndex(int index);
    /// The field of the selected column, or null.
    TField* SelectedField() const;
    /// Selects the first column that shows field; nothing when none does.
    void SetSelectedField(TField* field);

    /// Number of rows (the record set's, the row being inserted included).
    int RowCount() const;
    /// 1-based number of the current row; 0 when none.
    int Row() const;
    /// Text drawn in a cell (1-based); throws EInvalidOperation out of range.
    std::string CellText(int row, int col) const;
    /// Title of a column (1-based).
    std::string ColumnTitle(int col) const;

    /// The selected cell can be edited (see the top of this file).
    bool CanEditCell() const;
    /// The editor of the selected cell: ekNone when it cannot be edited, else its
    /// column's (TColumn::EditorKind). Views draw it, the scenario runner acts by
    /// it; neither works it out from the column itself.
    TEditorKind EditorKind() const;
    bool EditorMode() const { return m_editorOpen; }
    /// The text typed into the open editor; views show it, they never keep their own.
    const std::string& EditorText() const { return m_editorText; }
    /// The open editor's whole text is selected (SelectAll): the next character
    /// replaces it, a backspace clears it.
    bool EditorSelected() const { return m_editorOpen && m_editorSelected; }
    /// Ctrl+A: selects the open editor's whole text; nothing with the editor closed.
    void SelectAll();
    /// The selected cell's drop-down list is open (DropDown).
    bool ListOpen() const { return m_listOpen; }
    /// The entry of the open list that the keys have reached (0-based; -1 none).
    int ListIndex() const { return m_listOpen ? m_listIndex : -1; }
    /// How many rows PgUp and PgDn move (views set it to the rows they show; at least 1).
    int PageRows() const { return m_pageRows; }
    void SetPageRows(int rows);
    /// How the cells of column col (1-based) align their text: the field's alignment
    /// (left for a column without a field).
    TAlignment ColumnAlignment(int col) const;

    // User actions (see the top of this file). They raise what the handlers and the
    // record set raise; views run them through TApplication::Dispatch.
    bool ClickCell(int row, int col);
    void KeyDown(TWord key, TShiftState shift = ssNone);
    void KeyPress(char32_t ch);
    bool EnterText(const std::string& text);
    bool ChooseFromList(const std::string& text);
    bool DropDown();
    /// The open list closes without a pick; the cell stays as it was.
    void CloseUp();
    bool ClickEditButton();
    void EndEdit() override;

    bool WantTabs() const override { return m_options.Contains(dgTabs); }
    void TabKey(bool backward) override;

    std::function<void(TColumn& column)> OnCellClick;
    TNotifyEvent OnColEnter;
    TNotifyEvent OnColExit;
    std::function<void(TObject& sender, TWord& key, TShiftState shift)> OnKeyDown;
    std::function<void(TObject& sender, char32_t& key)> OnKeyPress;
    TNotifyEvent OnEditButtonClick;

protected:
    /// Writes the open editor to its field (an error keeps the focus here);
    /// with dgCancelOnExit an untouched insert is cancelled; then OnExit.
    void DoExit() override;

private:
    friend class TColumn;
    friend class TDBGridColumns;

    class TGridDataLink : public TDataLink {
    public:
        explicit TGridDataLink(TDBGrid& grid) : m_grid(grid) {}

    protected:
        void ActiveChanged() override;
        void StateChanged() override;
        void DataSetChanged() override;
        void RecordChanged(TField* field) override;
        void DataSetScrolled() override;
        bool FocusControl(TField& field) override;

    private:
        TDBGrid& m_grid;
    };

    void CheckCell(int row, int col) const;
    /// Writes the editor's text to the field and closes the editor.
    void UpdateData();
    void CloseEditor();
    void OpenEditor(std::string text, bool typed);
    void MoveColumn(int step, bool acrossRows);
    /// The first (or last) visible column's index.
    int EdgeColumn(bool first) const;
    void MoveToEdgeColumn(bool first);
    /// A key while the list is open (see the top of this file); false when the
    /// list does not take it.
    bool ListKey(TWord key);
    void DeleteRow();
    void ColumnsChanged();

    TGridDataLink m_link{*this};
    TDBGridColumns m_columns{*this};
    TDBGridOptions m_options = kDefaultGridOptions;
    bool m_readOnly = false;
    int m_selected = 0;
    bool m_editorOpen = false;
    bool m_editorTyped = false;  ///< the user typed into the editor
    bool m_editorSelected = false;
    bool m_listOpen = false;
    int m_listIndex = -1;
    int m_pageRows = 10;
    std::string m_editorText;
};
