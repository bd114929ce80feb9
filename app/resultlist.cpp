#include "app/resultlist.h"

#include "platform/qt/utf8text.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr int kColumnCount = 3;
constexpr int kTitleColumn = 0;
constexpr int kPercentColumn = 1;
constexpr int kSiteColumn = 2;

QStringList Utf8Texts(const CStringList& utf8) {
    QStringList texts;
    texts.reserve(qsizetype(utf8.size()));
    for (const CString& text : utf8) texts << Utf8Text(text);
    return texts;
}

// The "Site" column's text: a film found by the site's own search says so.
CString SiteColumnText(const CFilmMatch& match, const CString* origin) {
    return origin ? match.GetSiteText() + " (" + *origin + ")" : match.GetSiteText();
}

}  // namespace

CMatchListModel::CMatchListModel(QObject* parent) : QAbstractTableModel(parent) {
    m_more.setSingleShot(true);
    m_more.setInterval(0);
    connect(&m_more, &QTimer::timeout, this, [this] { ListMore(std::size_t(kRowsAtOnce)); });
}

int CMatchListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_listed); }

int CMatchListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant CMatchListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
    const CFilmMatch* match = MatchAt(index.row());
    if (!match) return QVariant();
    switch (index.column()) {
    case 0: return Utf8Text(match->GetTitleText());
    case 1: return Utf8Text(PercentText(match->GetScore()));
    case 2: {
        const auto origin = m_origins.find(match);
        return Utf8Text(SiteColumnText(*match, origin == m_origins.end() ? nullptr : &origin->second));
    }
    default: return QVariant();
    }
}

QVariant CMatchListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return QVariant();
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return QVariant();
    switch (section) {
    case 0: return QStringLiteral("Titre");
    case 1: return QStringLiteral("%");
    case 2: return QStringLiteral("Site");
    default: return QVariant();
    }
}

void CMatchListModel::SetRows(std::vector<const CFilmMatch*> rows) {
    ColumnTexts texts = DistinctColumnTexts(rows);
    SetRows(std::move(rows), std::move(texts));
}

void CMatchListModel::SetRows(std::vector<const CFilmMatch*> rows, ColumnTexts texts) {
    beginResetModel();
    m_rows = std::move(rows);
    m_origins.clear();
    ++m_generation;
    m_listed = std::min(m_rows.size(), std::size_t(kRowsAtOnce));
    m_texts = std::move(texts);
    endResetModel();
    ListAheadLater();
}

CFilmMatches CMatchListModel::SetMatches(CFilmMatches found, std::vector<const CFilmMatch*> rows, ColumnTexts texts) {
    CFilmMatches old = std::exchange(m_matches, std::move(found));
    // One reset: the view never shows an empty state between the two searches.
    SetRows(std::move(rows), std::move(texts));
    return old;
}

void CMatchListModel::ListAheadLater() {
    if (m_listed < std::min(m_rows.size(), std::size_t(kRowsListedAhead)))
        m_more.start();
    else
        m_more.stop();
}

void CMatchListModel::ListMore(std::size_t count) {
    const std::size_t listed = m_listed + std::min(count, m_rows.size() - m_listed);
    if (listed > m_listed) {
        beginInsertRows(QModelIndex(), int(m_listed), int(listed - 1));
        m_listed = listed;
        endInsertRows();
    }
    ListAheadLater();
}

void CMatchListModel::ListUpTo(std::size_t row) {
    if (row >= m_listed && row < m_rows.size()) ListMore(row + 1 - m_listed);
}

void CMatchListModel::InsertRow(int row, const CFilmMatch* match, bool online) {
    if (online) {
        InsertRow(row, match, CString("en ligne"));
        return;
    }
    m_origins.erase(match);
    InsertListedRow(row, match);
}

void CMatchListModel::InsertRow(int row, const CFilmMatch* match, const CString& origin) {
    m_origins[match] = origin;
    InsertListedRow(row, match);
}

void CMatchListModel::InsertListedRow(int row, const CFilmMatch* match) {
    row = std::clamp(row, 0, int(m_rows.size()));
    AddTexts(match);
    // A row beyond the slices the view has comes to it with the later ones.
    if (std::size_t(row) > m_listed) {
        m_rows.insert(m_rows.begin() + row, match);
        return;
    }
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(m_rows.begin() + row, match);
    ++m_listed;
    endInsertRows();
}

void CMatchListModel::AddTexts(const CFilmMatch* match) {
    const auto origin = m_origins.find(match);
    const auto addOnce = [](CStringList& texts, CString text) {
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
    };
    addOnce(m_texts.percents, PercentText(match->GetScore()));
    addOnce(m_texts.sites, SiteColumnText(*match, origin == m_origins.end() ? nullptr : &origin->second));
}

namespace {

// The rows of `records` (null: none) in `rows`, -1 for those not there: the
// selection and the current item hold a few records, looked for in one pass
// over the rows that stops when all are found.
std::vector<int> RowsOf(const std::vector<const CFilmMatch*>& records, const std::vector<const CFilmMatch*>& rows) {
    std::vector<const CFilmMatch*> wanted;
    for (const CFilmMatch* record : records)
        if (record) wanted.push_back(record);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<int> rowOfWanted(wanted.size(), -1);
    std::size_t left = wanted.size();
    for (std::size_t row = 0; row < rows.size() && left > 0; ++row) {
        const auto at = std::lower_bound(wanted.begin(), wanted.end(), rows[row]);
        if (at == wanted.end() || *at != rows[row]) continue;
        int& found = rowOfWanted[std::size_t(at - wanted.begin())];
        if (found < 0) {
            found = int(row);
            --left;
        }
    }
    std::vector<int> rowOf;
    rowOf.reserve(records.size());
    for (const CFilmMatch* record : records) {
        const auto at = record ? std::lower_bound(wanted.begin(), wanted.end(), record) : wanted.end();
        rowOf.push_back(at == wanted.end() || *at != record ? -1 : rowOfWanted[std::size_t(at - wanted.begin())]);
    }
    return rowOf;
}

}  // namespace

std::vector<const CFilmMatch*> CMatchListModel::PersistentRecords() const {
    std::vector<const CFilmMatch*> records;
    for (const QModelIndex& index : persistentIndexList()) records.push_back(MatchAt(index.row()));
    return records;
}

void CMatchListModel::Sort(const std::function<void(std::vector<const CFilmMatch*>&)>& reorder) {
    std::vector<const CFilmMatch*> sorted = m_rows;
    reorder(sorted);
    // A selected record may land beyond the rows the view has: it gets the
    // rows up to there first, in their present order.
    const std::vector<int> landing = RowsOf(PersistentRecords(), sorted);
    const int furthest = landing.empty() ? -1 : *std::max_element(landing.begin(), landing.end());
    if (furthest >= 0) ListUpTo(std::size_t(furthest));

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    const std::vector<int> rowOf = RowsOf(PersistentRecords(), sorted);
    m_rows.swap(sorted);
    if (!before.isEmpty()) {
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            const int row = rowOf[std::size_t(i)];
            after.push_back(row < 0 || std::size_t(row) >= m_listed ? QModelIndex() : index(row, before[i].column()));
        }
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

const CFilmMatch* CMatchListModel::MatchAt(int row) const {
    if (row < 0 || std::size_t(row) >= m_listed) return nullptr;
    return m_rows[std::size_t(row)];
}

CResultList::CResultList(QWidget* parent) : QTreeView(parent), m_model(new CMatchListModel(this)) {
    setModel(m_model);
    setWordWrap(false);
    // Rows of one height and no tree: a list of millions of films stays quick.
    setUniformRowHeights(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);  // the dialog sorts, by score, on header clicks
    setTextElideMode(Qt::ElideRight);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    header()->setSectionResizeMode(kTitleColumn, QHeaderView::Stretch);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CResultList::FitColumns);
    // A site's rows come one by one, with texts of their own ("tmdb (en ligne)").
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &CResultList::FitColumns);
    FitColumns();
}

int CResultList::ColumnWidthFor(int column, const QStringList& texts) const {
    // A cell's text sits between the style's margins, as the item view
    // draws it; a fraction of a pixel counts as a whole one, or the last
    // character would be cut.
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
    return std::max(header()->sectionSizeHint(column), int(std::ceil(widest)) + margins);
}

void CResultList::FitColumns() {
    const ColumnTexts& texts = m_model->Texts();
    QStringList percents = Utf8Texts(texts.percents);
    percents << QStringLiteral("100%");
    header()->resizeSection(kPercentColumn, ColumnWidthFor(kPercentColumn, percents));
    header()->resizeSection(kSiteColumn, ColumnWidthFor(kSiteColumn, Utf8Texts(texts.sites)));
}

void CResultList::verticalScrollbarValueChanged(int value) {
    QTreeView::verticalScrollbarValueChanged(value);
    if (value == verticalScrollBar()->maximum() && !m_model->IsListingAhead()) m_model->ListNextSlice();
}

bool CResultList::event(QEvent* event) {
    const bool handled = QTreeView::event(event);
    // The screen changed, and with it perhaps the pixel ratio and the font's
    // measures at it.
    if (event->type() == QEvent::ScreenChangeInternal) FitColumns();
    return handled;
}

void CResultList::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FitColumns();
}

const CFilmMatch* CResultList::SelectedMatch() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    return m_model->MatchAt(rows.first().row());
}

void CResultList::mousePressEvent(QMouseEvent* event) {
    // A click on the free area below the rows keeps the selected item, so
    // that a double-click there still acts on it.
    if (!indexAt(event->position().toPoint()).isValid()) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void CResultList::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && onDoubleClick) onDoubleClick();
}

void CResultList::keyPressEvent(QKeyEvent* event) {
    // Enter fetches the selected film, as a double-click does; without a
    // selection it goes on to the dialog (whose default button searches).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && SelectedMatch() && onDoubleClick) {
        event->accept();
        onDoubleClick();
        return;
    }
    // Home and End reach every record, not only the rows the view has yet.
    const bool home = event->key() == Qt::Key_Home, end = event->key() == Qt::Key_End;
    if ((home || end) && event->modifiers() == Qt::NoModifier && !m_model->Rows().empty()) {
        const std::size_t row = home ? 0 : m_model->Rows().size() - 1;
        m_model->ListUpTo(row);
        const QModelIndex target = m_model->index(int(row), 0);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(target);
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}
