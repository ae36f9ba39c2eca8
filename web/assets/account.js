// The account: the header's account line, the sign-in and registration dialog,
// sign-out and the ban notice.
import { invoke } from './event.js';
import { errorText } from './text.js';
import { afterPaint, setText } from './dom.js';

const REGISTERED_NOTE =
  'Заходите в игру этим логином и паролем на экране входа L2-клиента (логин в нижнем регистре).';
const LOGOUT_QUESTION =
  'Выйти и удалить локальные ключи? Без них вход на сервер будет невозможен — придётся регистрироваться заново.';

// Only these phrases of the server's answer mean a banned device; the host's
// prefix alone does not decide.
const BAN_PATTERN = /обойти защиту|разбан/iu;

// `status` is the shared status line; `onAccount(name | null)` hears every settled
// profile refresh.
export function init({ status, onAccount }) {
  const $ = (id) => document.getElementById(id);
  const userStatus = $('user-status');
  const loginBtn = $('login-btn');
  const authModal = $('auth-modal');
  const tabRegister = $('tab-register');
  const tabLogin = $('tab-login');
  const loginForm = $('login-form');
  const loginUsername = $('login-username');
  const loginPassword = $('login-password');
  const loginSubmit = $('login-submit');
  const logoutBtn = $('logout-btn');
  const loginError = $('login-error');
  const registerForm = $('register-form');
  const regUsername = $('reg-username');
  const regPassword = $('reg-password');
  const regPasswordConfirm = $('reg-password-confirm');
  const regSubmit = $('reg-submit');
  const regError = $('reg-error');
  const banModal = $('ban-modal');
  const banMessage = $('ban-message');
  const banClose = $('ban-close');

  let currentAccount = null;

  function selectTab(tab) {
    const register = tab === 'register';
    tabRegister.classList.toggle('active', register);
    tabLogin.classList.toggle('active', !register);
    registerForm.hidden = !register;
    loginForm.hidden = register;
  }

  function openDialog(tab) {
    authModal.hidden = false;
    selectTab(tab);
    // A dialog that was already open keeps the focus where it was, which a tab change may
    // have hidden (sign-out hides its own button): typing has to land in the form shown.
    const [form, first] = tab === 'register' ? [registerForm, regUsername] : [loginForm, loginUsername];
    if (!form.contains(document.activeElement)) first.focus();
  }

  // What was typed and answered belongs to the attempt it was made for: the forms start
  // empty after the dialog closes and after a sign-out, and passwords are never kept.
  function clearForms() {
    loginForm.reset();
    registerForm.reset();
    loginError.hidden = true;
    loginError.textContent = '';
    regError.hidden = true;
    regError.textContent = '';
  }

  function closeDialog() {
    authModal.hidden = true;
    clearForms();
  }

  function showFormError(box, text) {
    box.textContent = text;
    box.hidden = false;
  }

  function showBanNotice(text) {
    banMessage.textContent = text;
    banModal.hidden = false;
  }

  async function refreshProfile() {
    let profile;
    try {
      profile = await invoke('get_profile');
    } catch (e) {
      console.error('get_profile failed', e);
      status.set('Ошибка проверки профиля: ' + errorText(e), { error: true });
      return;
    }
    const username = profile?.username;
    if (typeof username === 'string' && username !== '') {
      setText(userStatus, username + ' · аккаунт готов');
      setText(loginBtn, 'Сменить аккаунт');
      logoutBtn.hidden = false;
      loginUsername.value = username;
      status.set('В игре логиньтесь: ' + username + ' + ваш пароль');
      currentAccount = username;
    } else {
      setText(userStatus, 'Требуется вход — зарегистрируйся или войди');
      setText(loginBtn, 'Регистрация');
      logoutBtn.hidden = true;
      status.set('Войдите в аккаунт, чтобы играть');
      currentAccount = null;
      openDialog('register');
    }
    onAccount(currentAccount);
  }

  loginBtn.addEventListener('click', () => openDialog(currentAccount !== null ? 'login' : 'register'));
  tabRegister.addEventListener('click', () => selectTab('register'));
  tabLogin.addEventListener('click', () => selectTab('login'));

  loginForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    loginError.hidden = true;
    loginSubmit.disabled = true;
    const username = loginUsername.value.trim();
    const password = loginPassword.value;
    let signedIn = false;
    try {
      await invoke('login_account', { username, password });
      signedIn = true;
    } catch (e) {
      showFormError(loginError, 'Не получилось войти:\n' + errorText(e));
    }
    if (signedIn) {
      closeDialog();
      await refreshProfile();
    }
    loginSubmit.disabled = false;
  });

  registerForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    regError.hidden = true;
    const username = regUsername.value.trim();
    const password = regPassword.value;
    if (password !== regPasswordConfirm.value) {
      showFormError(regError, 'Пароли не совпадают.');
      return;
    }
    regSubmit.disabled = true;
    let registered = false;
    try {
      await invoke('register_account', { username, password });
      registered = true;
    } catch (e) {
      const text = errorText(e);
      if (BAN_PATTERN.test(text)) showBanNotice(text);
      else showFormError(regError, text);
    }
    if (registered) {
      closeDialog();
      await refreshProfile();
      // The box holds the page still while it shows: the new account has to be on screen
      // behind it first.
      await afterPaint();
      window.alert('Аккаунт «' + username + '» создан!\n\n' + REGISTERED_NOTE);
    }
    regSubmit.disabled = false;
  });

  logoutBtn.addEventListener('click', async () => {
    if (!window.confirm(LOGOUT_QUESTION)) return;
    logoutBtn.disabled = true;
    try {
      await invoke('logout');
    } catch (e) {
      showFormError(loginError, 'logout: ' + errorText(e));
      return;
    } finally {
      logoutBtn.disabled = false;
    }
    clearForms();
    await refreshProfile();
    openDialog('register');
  });

  banClose.addEventListener('click', () => {
    banModal.hidden = true;
  });

  return { refreshProfile, currentAccount: () => currentAccount };
}
