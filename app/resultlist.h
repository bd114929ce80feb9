// The result list (control 1005): a report view over the match records. The
// records live in the dialog's m_matches; the model only points at them, so
// the list must be emptied before the records it shows are released.
#pragma once

#include "app/search/columntexts.h"
#include "app/search/filmmatch.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

// The view keeps a header section per row, and every row handed to it costs
// it time again at each later slice and paint: a list of millions of films
// is handed to it a slice at a time, one slice per turn of the event loop,
// up to kRowsListedAhead rows; the rest comes a slice at a time as the user
// scrolls to the end of what the view has (the view's fetchMore), or at once
// up to a row the program must show. So the window never stops for longer
// than a frame, however long the list. Rows(), the selection and the sort
// always concern every record.
class CMatchListModel : public QAbstractTableModel {
public:
    // The rows handed to the view at a turn of the event loop.
    static constexpr int kRowsAtOnce = 40000;
    // The rows handed to the view without the user asking for them.
    static constexpr int kRowsListedAhead = 200000;

    explicit CMatchListModel(QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Shows exactly these records, in this order.
    void SetRows(std::vector<const CFilmMatch*> rows);
    // The same, with the distinct texts of their "%" and "Site" columns
    // found beforehand (DistinctColumnTexts), away from the window's thread.
    void SetRows(std::vector<const CFilmMatch*> rows, ColumnTexts texts);
    void Clear() { SetRows({}); }
    // Reorders the rows with `reorder`, which keeps every record and puts
    // them in their new order; selected and current items follow their records.
    void Sort(const std::function<void(std::vector<const CFilmMatch*>&)>& reorder);

    // Adds one record at `row`, keeping the selection on its record; an
    // online one (found by the site's own search) says so in the Site column.
    void InsertRow(int row, const CFilmMatch* match, bool online);
    // Changes with every SetRows: tells whether the rows were replaced since.
    std::uint64_t Generation() const { return m_generation; }
    // Hands the view every row up to `row` now.
    void ListUpTo(std::size_t row);
    // Whether rows still go to the view on their own, slice after slice.
    bool IsListingAhead() const { return m_more.isActive(); }

    const CFilmMatch* MatchAt(int row) const;
    const std::vector<const CFilmMatch*>& Rows() const { return m_rows; }
    const ColumnTexts& Texts() const { return m_texts; }

private:
    // Hands the view at most `count` more rows.
    void ListMore(std::size_t count);
    // The records of the model's persistent indexes (the selection, the
    // current item), in persistentIndexList()'s order; null for none.
    std::vector<const CFilmMatch*> PersistentRecords() const;
    // Hands the next slice at the next turn of the event loop, while the
    // view has fewer than kRowsListedAhead rows and more are there.
    void ListAheadLater();
    // Makes the texts of an added row's "%" and "Site" cells known to the column sizes.
    void AddTexts(const CFilmMatch* match, bool online);

    std::vector<const CFilmMatch*> m_rows;
    std::unordered_set<const CFilmMatch*> m_online;
    std::uint64_t m_generation = 0;
    std::size_t m_listed = 0;  // the rows the view has, the first of m_rows
    ColumnTexts m_texts;       // those of m_rows, which a sort keeps
    QTimer m_more;             // hands the view the next slice
};

// A table without grid or row numbers: it keeps no data of its own per row,
// so a search listing millions of films costs the list only its pointers.
//
// Its columns fill its width: "%" and "Site" are as wide as their widest
// text at the list's font, header included ("%" always holds "100%"), and
// "Titre" takes the rest. They are measured again when the rows, the font,
// the style or the screen (its pixel ratio) change.
class CResultList : public QTableView {
public:
    explicit CResultList(QWidget* parent);

    // Sizes "%" and "Site" to their texts; "Titre" follows by itself.
    void FitColumns();

    // The column headers ("Titre", "%", "Site").
    QHeaderView* header() const { return horizontalHeader(); }

    CMatchListModel* Model() const { return m_model; }
    // The record of the selected item, or null when none is selected.
    const CFilmMatch* SelectedMatch() const;

    // Called for every double-click on the list, on an item or not: the
    // action concerns the selected item, wherever the click fell. Enter on
    // the list with an item selected calls it too.
    std::function<void()> onDoubleClick;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The width a column needs for these texts and its header.
    int ColumnWidthFor(int column, const QStringList& texts) const;

    CMatchListModel* m_model;
};
