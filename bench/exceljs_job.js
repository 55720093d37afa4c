// The job kolvard does, done the usual way with exceljs, for compare_openpyxl.py: read the
// workbook, walk one column below the heading row until 128 empty cells in a row, give
// every non-empty cell a hyperlink and the look of the built-in "Hyperlink" style (blue,
// underlined), write it back in place.
//
// usage: node exceljs_job.js [--column HEADING] [--link TEMPLATE] [--empty-limit N] FILE

'use strict';

const ExcelJS = require('exceljs');

function trimmed(value) {
  if (value === null || value === undefined) return '';
  let text;
  if (typeof value === 'object') {
    if (value.richText) text = value.richText.map((run) => run.text).join('');
    else if (value.text !== undefined) text = String(value.text);
    else if (value.result !== undefined) text = String(value.result);
    else if (value instanceof Date) text = value.toISOString();
    else text = String(value);
  } else {
    text = String(value);
  }
  return text.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, '');
}

async function main() {
  const args = process.argv.slice(2);
  let column = 'ID';
  let template = 'https://x.example/%s';
  let emptyLimit = 128;
  let file = null;
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--column') column = args[++i];
    else if (args[i] === '--link') template = args[++i];
    else if (args[i] === '--empty-limit') emptyLimit = Number(args[++i]);
    else file = args[i];
  }
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.readFile(file);
  const sheet = workbook.worksheets[0];
  const headings = [];
  sheet.getRow(1).eachCell({ includeEmpty: true }, (cell) => headings.push(trimmed(cell.value)));
  const end = headings.indexOf('');
  const wanted = (end < 0 ? headings : headings.slice(0, end)).findIndex((h) => h.toLowerCase() === column.toLowerCase());
  const col = wanted < 0 ? 1 : wanted + 1;
  const look = { color: { theme: 10 }, underline: true };
  let row = 1;
  let empty = 0;
  let added = 0;
  while (empty < emptyLimit) {
    row += 1;
    const cell = sheet.getCell(row, col);
    const text = trimmed(cell.value);
    if (text) {
      empty = 0;
      cell.value = { text, hyperlink: template.replace('%s', text) };
      cell.font = Object.assign({}, cell.font, look);
      added += 1;
    } else {
      empty += 1;
    }
  }
  await workbook.xlsx.writeFile(file);
  console.log(`rows ${row - 1} added ${added}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
