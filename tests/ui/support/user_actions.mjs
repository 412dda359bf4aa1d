// What a user does to the window, through the driver's element commands rather than scripts:
// a real click (which first takes the focus from the box being edited, so its change event
// comes before the click, as it does for a person), typing that replaces a box's text, and a
// choice in a list.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// Control+A, then Control again to let it go (the null key would drop the text that follows).
const SELECT_ALL = '\uE009a\uE009';

export function userActions(getApp) {
  const find = async (selector) => {
    const found = await getApp().session.call('POST', '/element', { using: 'css selector', value: selector });
    if (!found || !found[ELEMENT]) throw new Error('no element ' + selector);
    return found[ELEMENT];
  };
  const press = async (selector) => {
    const id = await find(selector);
    // The user scrolls the panel until the control is in sight; the driver would take one at
    // the panel's lower edge, under the run bar, as in view.
    await getApp().run('document.querySelector(arguments[0]).scrollIntoView({ block: "center", inline: "nearest" })', selector);
    try {
      return await getApp().session.call('POST', '/element/' + id + '/click', {});
    } catch (e) {
      // What the pointer would have landed on instead.
      const seen = await getApp().run(
        `const r = document.querySelector(arguments[0]).getBoundingClientRect();
        const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return JSON.stringify([r.x, r.y, r.width, r.height]) + ' under ' + (top ? top.outerHTML.slice(0, 120) : 'nothing');`,
        selector,
      );
      throw new Error(e.message + ' (' + selector + ' at ' + seen + ')');
    }
  };
  return {
    press,
    // Types `text` over what the box holds. The box keeps the focus: its change event comes
    // when the user leaves it (a press elsewhere, or `leave`).
    typeInto: async (selector, text) =>
      getApp().session.call('POST', '/element/' + (await find(selector)) + '/value', { text: SELECT_ALL + text }),
    // Leaves the box being edited by pressing on a part of the window that does nothing.
    leave: () => press('.brand'),
    // Picks the option `value` of the list `selector`.
    choose: (selector, value) => press(selector + ' option[value="' + value + '"]'),
    // Drags with the mouse from the middle of the element by (dx, dy) pixels.
    drag: async (selector, dx, dy) => {
      const origin = { [ELEMENT]: await find(selector) };
      const steps = [
        { type: 'pointerMove', origin, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', origin: 'pointer', x: Math.round(dx / 2), y: Math.round(dy / 2), duration: 100 },
        { type: 'pointerMove', origin: 'pointer', x: dx - Math.round(dx / 2), y: dy - Math.round(dy / 2), duration: 100 },
        { type: 'pointerUp', button: 0 },
      ];
      await getApp().session.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] });
      await getApp().session.call('DELETE', '/actions');
    },
  };
}
