#pragma once
// The view of a TDBGrid: a table over TDBGridModel. Keys and clicks go to the
// grid's user actions (KeyDown, KeyPress, ClickCell) before any handling of
// Qt's own, so the grid's key handlers see them first and a character they
// discard never reaches the editor. The current cell follows the grid's row and
// selected column, so a move refused by a failed post leaves the user on the
// row being edited.
//
// The editor drawn over the current cell is the one the grid names
// (TDBGrid::EditorKind), and only while the grid holds its form's focus: a line
// showing the grid's editor text, a combo box for a pick list, a line with an
// ellipsis button. The combo's list is the grid's: opening it (its arrow, a
// double click on the cell, Alt+Down or F4 through the grid) is the grid's
// DropDown, a pick is ChooseFromList, closing it without a pick CloseUp. Since
// the decision is the grid's and not Qt's keyboard focus, the list stays open
// while it has the keyboard.
//
// Columns: numbers right-aligned as the fields align them; widths fit the titles,
// the texts and the pick lists, and the text column with the longest field takes
// the room left over. A width the user set by hand is kept across reloads.

#include <QTableView>

#include <map>

class QComboBox;
class QLineEdit;
class QToolButton;
class TDBGrid;
class TDBGridModel;
class TFormView;

class TDBGridView : public QTableView {
    Q_OBJECT
public:
    TDBGridView(TFormView& form, TDBGrid& grid, QWidget* parent);

    TDBGridModel* GridModel() const { return m_model; }
    /// The editor line, pick-list combo and ellipsis button (hidden when not in use).
    QLineEdit* EditorLine() const { return m_line; }
    QComboBox* PickCombo() const { return m_combo; }
    QToolButton* EllipsisButton() const { return m_ellipsis; }
    TDBGrid& Grid() const { return m_grid; }

    /// Puts the current cell and the editor where the grid has them.
    void Refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TPickListCombo;
    void PlaceEditor();
    /// Column widths from the titles, the texts and the pick lists; user-set ones kept.
    void SizeColumns();
    /// The column that takes the room left over takes it now.
    void FillWidth();
    /// The model column that takes the room left over, or -1.
    int FillColumn() const;
    void SetWidth(int column, int width);

    TFormView& m_form;
    TDBGrid& m_grid;
    TDBGridModel* m_model;
    QLineEdit* m_line;
    QComboBox* m_combo;
    QToolButton* m_ellipsis;
    bool m_refreshing = false;
    bool m_sizing = false;
    /// Widths the user set, by grid column (1-based).
    std::map<int, int> m_userWidths;
};
