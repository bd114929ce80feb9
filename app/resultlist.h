// The result list (control 1005): a report view over the match records.
// The model owns the records of the search it shows (and the films the
// sites added to them); its rows only point at them, so records are handed
// over whole with the rows that point at them, and the old ones handed back.
#pragma once

#include "app/search/columntexts.h"
#include "app/search/filmmatches.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

// Every row handed to the view costs it a little, at each later slice and
// paint: a list of millions of films is handed to it a slice at a time, one
// slice per turn of the event loop, up to kRowsListedAhead rows; the rest
// comes a slice at a time as the user scrolls to the end of what the view
// has, or at once up to a row the program must show.
// So the window never stops for longer than a frame, however long the list.
// Rows(), the selection and the sort always concern every record.
class CMatchListModel : public QAbstractTableModel {
public:
    // The rows handed to the view at a turn of the event loop. The view lays
    // out every row it has again at each slice: slices and the rows listed
    // ahead are kept small enough for that to stay within a frame.
    static constexpr int kRowsAtOnce = 20000;
    // The rows handed to the view without the user asking for them.
    static constexpr int kRowsListedAhead = 60000;

    explicit CMatchListModel(QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Shows exactly these records, in this order.
    void SetRows(std::vector<const CFilmMatch*> rows);
    // The same, with the distinct texts of their "%" and "Site" columns
    // found beforehand (DistinctColumnTexts), away from the window's thread.
    void SetRows(std::vector<const CFilmMatch*> rows, ColumnTexts texts);
    // Shows `rows`, records of `found`, which the model keeps from now on;
    // returns the records it held, which no row shows any more (a list of
    // millions of films is best freed off the window's thread).
    CFilmMatches SetMatches(CFilmMatches found, std::vector<const CFilmMatch*> rows, ColumnTexts texts);
    void Clear() { SetRows({}); }
    // The records of the search shown, with the films the sites added.
    CFilmMatches& Matches() { return m_matches; }
    const CFilmMatches& Matches() const { return m_matches; }
    // Reorders the rows with `reorder`, which keeps every record and puts
    // them in their new order; selected and current items follow their records.
    void Sort(const std::function<void(std::vector<const CFilmMatch*>&)>& reorder);

    // Adds one record at `row`, keeping the selection on its record; an
    // online one (found by the site's own search) says so in the Site column.
    void InsertRow(int row, const CFilmMatch* match, bool online);
    // Adds one record at `row` whose Site column tells where it comes from
    // ("en ligne", "fiche existante").
    void InsertRow(int row, const CFilmMatch* match, const CString& origin);
    // Changes with every SetRows: tells whether the rows were replaced since.
    std::uint64_t Generation() const { return m_generation; }
    // The user reached the end of what the view has: the next slice.
    void ListNextSlice() { ListMore(std::size_t(kRowsAtOnce)); }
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
    void AddTexts(const CFilmMatch* match);
    void InsertListedRow(int row, const CFilmMatch* match);

    CFilmMatches m_matches;  // first: the rows below point into it
    std::vector<const CFilmMatch*> m_rows;
    std::unordered_map<const CFilmMatch*, CString> m_origins;  // of the rows not from the index
    std::uint64_t m_generation = 0;
    std::size_t m_listed = 0;  // the rows the view has, the first of m_rows
    ColumnTexts m_texts;       // those of m_rows, which a sort keeps
    QTimer m_more;             // hands the view the next slice
};

// A flat tree of uniform rows, without root decoration: unlike a table's row
// header it keeps no section per row, so a search listing millions of films
// costs the list little beyond its pointers.
//
// Its columns fill its width: "%" and "Site" are as wide as their widest
// text at the list's font, header included ("%" always holds "100%"), and
// "Titre" takes the rest. They are measured again when the rows, the font,
// the style or the screen (its pixel ratio) change.
class CResultList : public QTreeView {
public:
    explicit CResultList(QWidget* parent);

    // Sizes "%" and "Site" to their texts; "Titre" follows by itself.
    void FitColumns();

    CMatchListModel* Model() const { return m_model; }
    // The record of the selected item, or null when none is selected.
    const CFilmMatch* SelectedMatch() const;

    // Called for every double-click on the list, on an item or not: the
    // action concerns the selected item, wherever the click fell. Enter on
    // the list with an item selected calls it too.
    std::function<void()> onDoubleClick;

protected:
    // The view's own fetching asks for more whenever its scroll bar looks
    // full, which a tree view's lazy layout makes it seem between two
    // slices: only the user scrolling to the end asks for the next slice.
    void verticalScrollbarValueChanged(int value) override;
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
