// Sorting of the tables of class "sortable": a click on a heading sorts the
// rows by its column, numbers by their data-v attribute, other cells by their
// text; a second click on the same heading reverses the order.
for (const t of document.querySelectorAll('table.sortable')) {
  const hs = t.rows[0].cells;
  for (let c = 0; c < hs.length; c++) {
    hs[c].style.cursor = 'pointer';
    hs[c].title = 'sort';
    hs[c].onclick = () => {
      const rs = Array.from(t.rows).slice(1);
      const up = t.dataset.col == c && t.dataset.dir != 'up';
      t.dataset.col = c;
      t.dataset.dir = up ? 'up' : 'down';
      const key = r => { const d = r.cells[c]; return d.dataset.v !== undefined ? Number(d.dataset.v) : d.textContent; };
      rs.sort((a, b) => { const x = key(a), y = key(b); const o = x < y ? -1 : x > y ? 1 : 0; return up ? o : -o; });
      for (const r of rs) t.tBodies[0].appendChild(r);
    };
  }
}
