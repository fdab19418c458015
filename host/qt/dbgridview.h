#pragma once
// The view of a TDBGrid: a table over TDBGridModel. Keys and clicks go to the
// grid's user actions (KeyDown, KeyPress, ClickCell) before any handling of
// Qt's own, so the grid's key handlers see them first and a character they
// discard never reaches the editor. The grid's editor is drawn over its cell:
// a line showing the editor text, a combo box for a column with a pick list
// (choosing an entry is ChooseFromList), and an ellipsis button for a column
// with one (ClickEditButton). The current cell follows the grid's row and
// selected column, so a move refused by a failed post leaves the user on the
// row being edited.

#include <QTableView>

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
    void PlaceEditor();
    /// Column widths from the fields' display widths (capped), titles fitting.
    void SizeColumns();

    TFormView& m_form;
    TDBGrid& m_grid;
    TDBGridModel* m_model;
    QLineEdit* m_line;
    QComboBox* m_combo;
    QToolButton* m_ellipsis;
    bool m_refreshing = false;
};
