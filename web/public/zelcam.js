// The pages' small behaviours: the status refreshing itself, confirmations, the live view's
// address, and the device clock for setting the camera's.
'use strict';

// A refresh that fails keeps the values shown, marked as old with the reason above them.
document.querySelectorAll('[data-refresh]').forEach((section) => {
  const every = Number(section.dataset.every) || 3000;
  const note = document.createElement('p');
  note.className = 'error';
  note.id = 'refresh-failed';
  note.hidden = true;
  section.before(note);
  const markOld = (reason) => {
    note.textContent = `${reason} (${new Date().toUTCString()})`;
    note.hidden = false;
    section.classList.add('old');
  };
  const refresh = async () => {
    try {
      const answer = await fetch(section.dataset.refresh, { cache: 'no-store', credentials: 'same-origin' });
      const text = await answer.text();
      if (answer.ok) {
        section.innerHTML = text;
        section.classList.remove('old');
        note.hidden = true;
      } else {
        markOld(new DOMParser().parseFromString(text, 'text/html').body.textContent.trim());
      }
    } catch (e) {
      markOld('The camera\'s web server does not answer.');
    }
    setTimeout(refresh, every);
  };
  setTimeout(refresh, every);
});

document.querySelectorAll('form[data-confirm]').forEach((form) => {
  form.addEventListener('submit', (event) => {
    if (!window.confirm(form.dataset.confirm)) event.preventDefault();
  });
});

const live = document.getElementById('live');
if (live) {
  const missing = document.getElementById('live-missing');
  live.addEventListener('error', () => { live.hidden = true; missing.hidden = false; });
  live.src = `${window.location.protocol}//${window.location.hostname}:${live.dataset.streamPort}/?action=stream`;
}

document.querySelectorAll('[data-clock]').forEach((clock) => {
  const show = () => { clock.textContent = new Date().toUTCString(); };
  show();
  setInterval(show, 1000);
});

document.querySelectorAll('form[data-fill-seconds]').forEach((form) => {
  const field = form.elements.seconds;
  let edited = false;
  const fill = () => { if (!edited) field.value = String(Math.floor(Date.now() / 1000)); };
  field.addEventListener('input', () => { edited = true; });
  form.addEventListener('submit', fill);
  fill();
  setInterval(fill, 1000);
});
