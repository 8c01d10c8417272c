// The English interface text: whole Arabic lines (numbers and names as holes {1}, {2}) to English.
window.VL_EN = {
  'فلمورا': 'Velmora',
};
